// The dialog as the worker's run window: calls carried out on the UI thread, boxes that hold the
// worker but not the window.
#include "isp_dialog_fixture.h"
#include "resource.h"
#include "run_window.h"

#include <QMessageBox>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>

TEST_F(IspDialogTest, WorkerCallsAreCarriedOutOnTheUiThread)
{
    // The one scripted box answers IDNO, and onBox records the bar and the status text at the
    // moment the box is raised. This shows that the worker's two earlier calls had already reached
    // the dialog when its box came up.
    prompts.boxAnswers = {IDNO};
    int progressWhenAsked = -1;
    QString statusWhenAsked;
    prompts.onBox = [&](const ScriptedPrompts::Box&) {
        progressWhenAsked = dlg.m_progress.value();
        statusWhenAsked = dlg.GetDlgItemText(IDC_STATUS);
    };
    dlg.m_bBusy = 1;
    int answer = 0;
    // The worker reaches the dialog only through its RunWindow interface, which is how a real
    // update worker sees it.
    QThread* worker = QThread::create([&] {
        RunWindow* window = &dlg;
        window->sendProgressPos(IDC_PROGRESS, 40);
        window->setControlText(IDC_STATUS, QStringLiteral("Programming"));
        answer = window->messageBox(QStringLiteral("X'tal setting differs. Go on?"), QStringLiteral("Error"), MB_YESNO);
        window->postUpdateComplete(true);
    });
    worker->start();
    while (!worker->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker->wait();
    delete worker;
    // This last pass delivers anything the worker posted after the loop above saw it finish, such
    // as the completion.
    QCoreApplication::processEvents();

    EXPECT_EQ(answer, IDNO);
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_TRUE(prompts.boxes[0].onUiThread);
    // A box asked for by the worker has no owner widget, unlike the dialog's own AfxMessageBox,
    // which the dialog owns.
    EXPECT_EQ(prompts.boxes[0].owner, nullptr);
    EXPECT_EQ(prompts.boxes[0].caption, QStringLiteral("Error"));
    EXPECT_EQ(prompts.boxes[0].style, MB_YESNO);
    EXPECT_EQ(progressWhenAsked, 40);
    EXPECT_EQ(statusWhenAsked, QStringLiteral("Programming"));
    EXPECT_FALSE(dlg.m_bBusy);  // the completion ran on the UI thread

    // From the UI thread the calls apply at once; positions stay within the bar's range.
    dlg.sendProgressPos(IDC_PROGRESS, 150);
    // A position of 150 is clamped to the bar's top value of 100, and -5 is clamped to 0.
    EXPECT_EQ(dlg.m_progress.value(), 100);
    dlg.sendProgressPos(IDC_PROGRESS, -5);
    EXPECT_EQ(dlg.m_progress.value(), 0);
}

TEST_F(IspDialogTest, WorkerBoxesHoldTheWorkerButNotTheWindow)
{
    // With no scripted prompts, the worker's messageBox opens a real QMessageBox as a child of the
    // dialog.
    dlg.setPrompts(nullptr);  // the real boxes
    struct Case {
        const char* what;
        unsigned style;
        // A box closed without a button press is answered as IDNO, as the third case shows.
        QMessageBox::StandardButton press;  // NoButton: the box is closed
        int answer;
    };
    const Case cases[] = {
        {"Yes", MB_YESNO, QMessageBox::Yes, IDYES},
        {"No", MB_YESNO, QMessageBox::No, IDNO},
        {"closed without an answer", MB_YESNO, QMessageBox::NoButton, IDNO},
        {"OK", MB_OK, QMessageBox::Ok, IDOK},
    };
    // The open box is the visible QMessageBox child of the dialog. Once the answer is given, none
    // remains visible.
    auto openBox = [this]() -> QMessageBox* {
        for (QMessageBox* box : dlg.findChildren<QMessageBox*>()) {
            if (box->isVisible())
                return box;
        }
        return nullptr;
    };
    QWindow* window = dlg.windowHandle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> answer{0};
        QThread* worker = QThread::create([&] {
            RunWindow& run = dlg;
            answer = run.messageBox(QStringLiteral("X'tal setting in code option does not match!! Do you want to continue?"),
                                    QStringLiteral("Error"), c.style);
        });
        worker->start();
        // Waits up to 5 s for the worker's request to surface as a shown box on the UI thread.
        ASSERT_TRUE(QTest::qWaitFor([&] { return openBox() != nullptr; }, 5000));
        QMessageBox* box = openBox();
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Error"));
        // The box is not modal and no application-modal widget exists, so the main window keeps
        // taking input. It is still kept above that window through its transient parent.
        EXPECT_EQ(box->windowModality(), Qt::NonModal);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        ASSERT_NE(box->windowHandle(), nullptr);
        EXPECT_EQ(box->windowHandle()->transientParent(), window);  // kept above the main window
        EXPECT_TRUE(QTest::qWaitForWindowActive(box));

        // The main window still takes the mouse: a press on its surface drags it.
        const QPoint start = dlg.pos();
        // The drag starts at (400, 170) and ends at (430, 190) in window coordinates, so the
        // frameless window should move by (30, 20).
        const QPoint to = window->mapToGlobal(QPoint(430, 190));
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(400, 170));
        QTest::mouseMove(window, window->mapFromGlobal(to));
        QTest::mouseRelease(window, Qt::LeftButton, {}, window->mapFromGlobal(to));
        EXPECT_EQ(dlg.pos(), start + QPoint(30, 20));

        // After a short pause the worker is still blocked inside messageBox and no answer has been
        // stored.
        QTest::qWait(20);
        EXPECT_FALSE(worker->isFinished());  // still waiting for the answer
        EXPECT_EQ(answer, 0);

        // Closing the box and pressing a button both release the worker, with the answers listed
        // in the cases.
        if (c.press == QMessageBox::NoButton)
            box->close();
        else
            box->button(c.press)->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return worker->isFinished(); }, 5000));
        worker->wait();
        delete worker;
        EXPECT_EQ(answer, c.answer);
        // No visible box may be left over to be found in the next case.
        EXPECT_EQ(openBox(), nullptr);
    }
}
