// Start-up and end of the application.
#include "isp_app.h"
#include "isp_dialog.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

TEST(Application, RunsTheMainDialogModallyAndEndsWhenItCloses)
{
    CKV8F6130_ISPDlg* seen = nullptr;
    bool wasMainWindow = false;
    bool shown = false;
    // A zero-delay timer fires only once an event loop runs, here inside InitInstance's modal run,
    // so the dialog is then the active modal widget.
    QTimer::singleShot(0, qApp, [&] {
        seen = qobject_cast<CKV8F6130_ISPDlg*>(QApplication::activeModalWidget());
        if (!seen)
            return;
        wasMainWindow = theApp.m_pMainWnd == seen;
        shown = seen->isVisible();
        seen->OnSysCommand(0xF060);  // Close
    });
    // InitInstance returns false once the dialog closes, and clears m_pMainWnd.
    EXPECT_FALSE(theApp.InitInstance());
    EXPECT_NE(seen, nullptr);
    EXPECT_TRUE(wasMainWindow);
    EXPECT_TRUE(shown);
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
}
