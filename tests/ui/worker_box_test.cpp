// The worker's message boxes in a whole run, as the real prompts show them.
#include "run_fixture.h"

#include <QMessageBox>
#include <QTest>

#include <algorithm>

namespace {

QMessageBox* shownBox(CKV8F6130_ISPDlg& dlg)
{
    for (QMessageBox* box : dlg.findChildren<QMessageBox*>()) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

bool askedForTheBootJump(const sim::SimDevice& device)
{
    const std::vector<sim::LogEntry> log = device.log();
    return std::any_of(log.begin(), log.end(),
                       [](const sim::LogEntry& entry) { return entry.kind == sim::TransferKind::UserRequest; });
}

class WorkerBoxRun : public RunFixture {};

TEST_F(WorkerBoxRun, AWindowGoneWhileTheWorkerAsksAnswersAsClosed)
{
    // Two devices whose user firmware refuses the boot jump: each makes the worker ask.
    std::vector<sim::SimDevice*> devices;
    for (int i = 0; i < 2; ++i) {
        devices.push_back(&addDevice(0));
        devices.back()->addTransferFault({sim::Match::UserRequest, sim::kAnyCode, 0, 1, false});
    }
    loadFile(QStringLiteral("KV8F6131 "), writeFirmware(0));
    prompts.deviceListAnswers.push_back([](CDevice_List& list) {
        whenModal([&list](QWidget*) { QTest::mouseClick(&list.m_btnOk, Qt::LeftButton); });
        return list.DoModal();
    });
    QTest::mouseClick(&dlg().m_btnStart, Qt::LeftButton);
    ASSERT_TRUE(dlg().m_bBusy);
    dlg().setPrompts(nullptr);  // the worker's first question comes after this

    ASSERT_TRUE(QTest::qWaitFor([&] { return shownBox(dlg()) != nullptr; }, 10000));
    EXPECT_EQ(shownBox(dlg())->text(), QStringLiteral("Return Boot Mode Failed!!"));
    EXPECT_FALSE(askedForTheBootJump(*devices[1]));

    // Nobody is left to answer: the worker takes this box and the next as closed, and the window
    // waits for it to end.
    destroyDialog();
    EXPECT_TRUE(askedForTheBootJump(*devices[1]));
}

}  // namespace
