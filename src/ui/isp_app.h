#pragma once

#include <QString>

class QWidget;

// The application: runs the main dialog modally; the process ends when it closes. It has no
// title of its own: a box that names the application carries the program file's name without
// its extension (ApplicationName).
class CKV8F6130_ISPApp {
public:
    CKV8F6130_ISPApp();
    virtual ~CKV8F6130_ISPApp();

    // Needs a QApplication. Always false: there is no message loop after the dialog.
    virtual bool InitInstance();

    // The program file's name without its extension.
    static QString ApplicationName();

    QWidget* m_pMainWnd = nullptr;  // the main dialog while it runs
};

extern CKV8F6130_ISPApp theApp;

// The program's entry: keeps to the effective user's own home folders (UseOwnFolders), creates
// the QApplication and runs theApp.
int RunIspApplication(int argc, char** argv);
