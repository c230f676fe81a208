#pragma once

#include "isp_dialog.h"
#include "scripted_prompts.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

// The main dialog shown on the offscreen platform, its prompts answered by script, shared by the
// dialog's window tests.

// The real dialog, with Start counted instead of run.
class TestDialog : public CKV8F6130_ISPDlg {
public:
    void OnBnClickedStart() override { ++starts; }
    int starts = 0;
};

class IspDialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        dlg.setPrompts(&prompts);
        dlg.OnInitDialog();
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    }
    QWidget* item(int id) { return dlg.GetDlgItem(id); }
    QAbstractButton* button(int id) { return qobject_cast<QAbstractButton*>(item(id)); }

    ScriptedPrompts prompts;
    TestDialog dlg;
};

// Runs `script` once the next modal window is up, then the modal call.
template <typename Modal, typename Script>
void whileModal(Modal modal, Script script)
{
    QTimer::singleShot(0, qApp, [script] { script(QApplication::activeModalWidget()); });
    modal();
}
