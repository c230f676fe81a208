#pragma once

#include <QString>

// Styles of a message box and the answers it gives, as the run window and the dialog's prompts
// pass them: numbers, so that a style or an answer keeps one value on both threads.
inline constexpr unsigned MB_OK = 0;
inline constexpr unsigned MB_YESNO = 4;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
// Whether a style asks Yes or No; its low four bits choose the buttons.
inline constexpr bool IsYesNoStyle(unsigned style) { return (style & 0x0Fu) == MB_YESNO; }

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
