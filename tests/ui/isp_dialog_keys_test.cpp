// Keyboard, closing, the system menu and About box, and dragging the main dialog.
#include "about_dlg.h"
#include "isp_dialog_fixture.h"
#include "resource.h"

#include <QMenu>
#include <QWindow>

#include <gtest/gtest.h>

// OnBnClickedStart is overridden to count, so `starts` records each time Start would run without
// running it.
TEST_F(IspDialogTest, EnterStartsOnlyWhenStartIsEnabledAndNeverCloses)
{
    dlg.m_edtVidText.setFocus();
    QTest::keyClick(&dlg.m_edtVidText, Qt::Key_Return);
    EXPECT_EQ(dlg.starts, 1);
    // Keypad Enter on Exit still counts as Start, so Enter acts on Start wherever the focus is.
    QTest::keyClick(&dlg.m_btnExit, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(dlg.starts, 2);

    dlg.m_btnStart.setEnabled(false);
    QTest::keyClick(&dlg.m_lstLog, Qt::Key_Return);
    EXPECT_EQ(dlg.starts, 2);
    EXPECT_TRUE(dlg.isVisible());
    // A result of 0 means the dialog was never ended with a code.
    EXPECT_EQ(dlg.result(), 0);
}

TEST_F(IspDialogTest, EscapeAndSpaceDoNothingAndTabStillMoves)
{
    dlg.m_btnExit.setFocus();
    QTest::keyClick(&dlg.m_btnExit, Qt::Key_Space);  // would press Exit
    QTest::keyClick(&dlg.m_btnExit, Qt::Key_Escape);  // would cancel the dialog
    EXPECT_TRUE(dlg.isVisible());

    // The password edit as Load File shows it: no blank gets in.
    dlg.m_edtPassword.setVisible(true);
    dlg.m_edtPassword.clear();
    dlg.m_edtPassword.setFocus();
    // The space is dropped as it is typed, so "12 34" becomes "1234".
    QTest::keyClicks(&dlg.m_edtPassword, QStringLiteral("12 34"));
    EXPECT_EQ(dlg.m_edtPassword.text(), QStringLiteral("1234"));

    dlg.m_btnStart.setFocus();
    // Tab moves focus to another control inside the dialog without pressing Start.
    QTest::keyClick(&dlg.m_btnStart, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), &dlg.m_btnStart);
    EXPECT_TRUE(dlg.isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(dlg.starts, 0);
}

TEST_F(IspDialogTest, RefusesToCloseWhileBusy)
{
    // While busy, every way of closing is refused: the Exit click, close() returning false,
    // SC_CLOSE and Alt+F4.
    dlg.m_bBusy = 1;
    QTest::mouseClick(&dlg.m_btnExit, Qt::LeftButton);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.close());
    dlg.OnSysCommand(SC_CLOSE);
    QTest::keyClick(&dlg.m_lstLog, Qt::Key_F4, Qt::AltModifier);
    EXPECT_TRUE(dlg.isVisible());

    // After the run's completion Exit ends the dialog, reading the value edits back.
    dlg.OnUpdateComplete(0, 1);
    EXPECT_FALSE(dlg.m_bBusy);
    // The REV edit is changed just before Exit so the test can see that m_strRevText is read back
    // from it when the dialog ends with IDOK.
    dlg.m_edtRevText.setText(QStringLiteral("0x100"));
    QTest::mouseClick(&dlg.m_btnExit, Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), IDOK);
    EXPECT_EQ(dlg.m_strRevText, QStringLiteral("0x100"));
}

TEST_F(IspDialogTest, CloseAndAltF4EndWithIdcancel)
{
    // When the dialog is not busy, Alt+F4 ends it with IDCANCEL.
    QTest::keyClick(&dlg.m_lstLog, Qt::Key_F4, Qt::AltModifier);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), IDCANCEL);
}

TEST_F(IspDialogTest, SystemMenuOpensOnAltSpaceAndRightClick)
{
    // Alt+Space opens the menu that systemMenu() returns, which holds three entries: Close, a
    // separator, and About.
    QTest::keyClick(&dlg.m_lstLog, Qt::Key_Space, Qt::AltModifier);
    QMenu* menu = dlg.systemMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_TRUE(actions[0]->text().startsWith(QStringLiteral("&Close")));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("&About ISP Tool..."));
    menu->hide();

    // A right click on the background, here on the title label.
    QContextMenuEvent onTitle(QContextMenuEvent::Mouse, QPoint(50, 5), dlg.m_lblTitle.mapToGlobal(QPoint(50, 5)));
    QCoreApplication::sendEvent(&dlg.m_lblTitle, &onTitle);
    EXPECT_TRUE(menu->isVisible());
    menu->hide();

    // A right click on a control is the control's.
    QContextMenuEvent onExit(QContextMenuEvent::Mouse, QPoint(5, 5), dlg.m_btnExit.mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(&dlg.m_btnExit, &onExit);
    EXPECT_FALSE(menu->isVisible());
}

TEST_F(IspDialogTest, AboutBoxForEveryLowNibbleAndBlankVersionLine)
{
    // The three commands share 0x0010 and differ only in their low four bits (0, 7 and F); each
    // must open the About box.
    for (unsigned command : {0x0010u, 0x0017u, 0x001Fu}) {
        SCOPED_TRACE(command);
        CAboutDlg* shown = nullptr;
        QString versionLine = QStringLiteral("not seen");
        QString caption;
        // The script is queued before the modal call, so it runs inside the About box's own loop,
        // records what it sees and then presses Return so that OnSysCommand returns.
        whileModal([&] { dlg.OnSysCommand(command); },
                   [&](QWidget* modal) {
                       shown = qobject_cast<CAboutDlg*>(modal);
                       if (shown) {
                           versionLine = shown->versionLine()->text();
                           caption = shown->windowTitle();
                       }
                       if (modal)
                           QTest::keyClick(modal, Qt::Key_Return);  // OK is the default button
                   });
        EXPECT_NE(shown, nullptr);
        EXPECT_EQ(versionLine, QString());
        EXPECT_EQ(caption, QStringLiteral("About Korva USB MCU ISP Tool for ICE only"));
    }
    // Another system command opens nothing.
    dlg.OnSysCommand(0x0020);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(IspDialogTest, DraggedByAnyPointOfItsSurface)
{
    // Both corner points must be treated as the caption, so any point of the surface can drag the
    // window.
    EXPECT_EQ(dlg.OnNcHitTest(QPoint(0, 0)), HTCAPTION);
    EXPECT_EQ(dlg.OnNcHitTest(QPoint(599, 407)), HTCAPTION);
    struct Case {
        const char* where;
        QPoint point;  // in the dialog
        bool moves;
    };
    const Case cases[] = {
        {"free background", QPoint(400, 170), true},
        {"the title line", QPoint(200, 15), true},
        {"a caption", QPoint(200, 120), true},
        {"the message list", QPoint(300, 300), false},
        {"the progress bar", QPoint(300, 200), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const QPoint start = dlg.pos();
        // The press goes to the child under the point, or to the dialog itself; after a move of
        // 30, 20 the dialog must have moved by exactly that amount, or not at all over the list
        // and the progress bar.
        QWidget* target = dlg.childAt(c.point) ? dlg.childAt(c.point) : &dlg;
        const QPoint local = target->mapFrom(&dlg, c.point);
        QTest::mousePress(target, Qt::LeftButton, {}, local);
        QTest::mouseMove(target, local + QPoint(30, 20));
        QTest::mouseRelease(target, Qt::LeftButton, {}, local + QPoint(30, 20));
        EXPECT_EQ(dlg.pos(), c.moves ? start + QPoint(30, 20) : start);
    }
}

TEST_F(IspDialogTest, AClickGoesToTheTopmostControlThatTakesTheMouse)
{
    // Pressed through the window, as the window system delivers it: the captions take no click,
    // so where one lies over an edit the edit gets it.
    struct Case {
        const char* where;
        QPoint point;      // in the dialog
        QWidget* focused;  // the control the click gives the focus; null: the window is dragged
    };
    const Case cases[] = {
        {"free background", QPoint(400, 170), nullptr},
        {"the title line", QPoint(200, 15), nullptr},
        {"the VID caption over nothing", QPoint(200, 120), nullptr},
        {"the VID caption over its edit", QPoint(235, 120), &dlg.m_edtVidText},
        {"the PID caption over its edit", QPoint(235, 150), &dlg.m_edtPidText},
        {"the VID edit", QPoint(270, 120), &dlg.m_edtVidText},
        {"the REV edit", QPoint(400, 120), &dlg.m_edtRevText},
    };
    QWindow* window = dlg.windowHandle();
    ASSERT_NE(window, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // Focus is put on the list first, so the drag cases can check that the click did not move
        // it.
        dlg.m_lstLog.setFocus();
        const QPoint start = dlg.pos();
        // The pointer goes 30, 20 further on the screen, wherever the window is by then.
        const QPoint to = window->mapToGlobal(c.point + QPoint(30, 20));
        // Events go to the QWindow rather than a widget, so Qt picks the receiver, and captions
        // that ignore the mouse let the edit underneath take the click.
        QTest::mousePress(window, Qt::LeftButton, {}, c.point);
        QTest::mouseMove(window, window->mapFromGlobal(to));
        QTest::mouseRelease(window, Qt::LeftButton, {}, window->mapFromGlobal(to));
        if (c.focused) {
            EXPECT_TRUE(c.focused->hasFocus());
            EXPECT_EQ(dlg.pos(), start);
        } else {
            EXPECT_TRUE(dlg.m_lstLog.hasFocus());
            EXPECT_EQ(dlg.pos(), start + QPoint(30, 20));
        }
    }
}
