#pragma once

#include <QString>

// Window values the worker side keeps from the platform it was written for.
inline constexpr unsigned MB_OK = 0;
inline constexpr unsigned MB_YESNO = 4;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr unsigned WM_USER = 0x400;
inline constexpr unsigned WM_UPDATE_COMPLETE = WM_USER + 1;
inline constexpr unsigned WM_RESTORE_UI_STATE = WM_USER + 2;

// How the worker side reaches the main window. Every call but the post returns only after
// the UI thread has applied it.
class RunWindow {
public:
    virtual ~RunWindow() = default;
    virtual void sendProgressPos(int controlId, int pos) = 0;             // progress bar position
    virtual void setControlText(int controlId, const QString& text) = 0;  // text of a control
    // A box without an owner window; holds the caller until answered. Returns IDOK, IDYES or IDNO.
    virtual int messageBox(const QString& text, const QString& caption, unsigned style) = 0;
    virtual void postUpdateComplete(bool success) = 0;  // does not wait
};

// A control of the run window, found by its ID.
struct DlgItem {
    RunWindow* window = nullptr;
    int id = 0;
};
