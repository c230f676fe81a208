// The main dialog: start-up state, layout, keyboard, closing, the UI state, the radios, the
// system menu and About box, and the run window seam.
#include "about_dlg.h"
#include "isp_app.h"
#include "isp_dialog.h"
#include "krv_hid.h"
#include "resource.h"
#include "scripted_prompts.h"
#include "transparent_static.h"
#include "update_job.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>

namespace {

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

}  // namespace

TEST_F(IspDialogTest, StartUpStateInFileMode)
{
    EXPECT_EQ(dlg.size(), QSize(600, 408));
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);

    const int shown[] = {IDC_LOAD_FILE, IDC_START, IDC_DEVICE_INFO, IDOK, IDC_PROGRESS, IDC_LIST,
                         IDC_VID_CAPTION, IDC_PID_CAPTION, IDC_REV_CAPTION, IDC_VID_VALUE, IDC_PID_VALUE,
                         IDC_REV_VALUE, IDC_TITLE};
    const int hidden[] = {IDC_VERSION, IDC_TEST_BUTTON, IDC_ISP_DEVICE, IDC_CUSTOMER_DEVICE, IDC_VID, IDC_PID,
                          IDC_PID_LABEL, IDC_STATUS, IDC_VID_LABEL, IDC_PASSWORD, IDC_ENABLE_ENCRYPTION,
                          IDC_PASSWORD_LABEL, IDC_ENABLE_ROLLING_CODE, IDC_SET_ROLLING_CODE, IDC_CODE_SECURITY, IDC_CS0, IDC_CS1,
                          IDC_CS2, IDC_CS3};
    // The three file statics go with the built-in firmware set-up, which hides them in every mode.
    EXPECT_EQ(std::size(shown) + std::size(hidden), 32u);
    for (int id : shown) {
        SCOPED_TRACE(id);
        ASSERT_NE(item(id), nullptr);
        EXPECT_TRUE(item(id)->isVisible());
    }
    for (int id : hidden) {
        SCOPED_TRACE(id);
        ASSERT_NE(item(id), nullptr);
        EXPECT_FALSE(item(id)->isVisible());
    }

    EXPECT_EQ(dlg.m_edtVid.text(), QStringLiteral("7A3D"));
    EXPECT_EQ(dlg.m_edtPid.text(), QStringLiteral("8789"));
    EXPECT_EQ(dlg.m_edtVid.maxLength(), 4);
    EXPECT_EQ(dlg.m_edtPid.maxLength(), 4);
    EXPECT_EQ(dlg.m_edtPassword.maxLength(), 8);
    EXPECT_EQ(dlg.m_edtPassword.text().size(), 8);
    EXPECT_TRUE(button(IDC_ISP_DEVICE)->isChecked());
    EXPECT_TRUE(button(IDC_CS0)->isChecked());
    EXPECT_EQ(dlg.m_nCodeSecurity, 0);
    EXPECT_EQ(dlg.m_byUiState, UIS_INITIAL);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS), QStringLiteral("ISP Program"));
    for (int id : {IDC_LOAD_FILE, IDC_PASSWORD, IDC_ISP_DEVICE, IDC_CUSTOMER_DEVICE, IDC_VID, IDC_PID})
        EXPECT_TRUE(item(id)->isEnabled()) << id;
    for (int id : {IDC_SET_ROLLING_CODE, IDC_ENABLE_ROLLING_CODE, IDC_CS0, IDC_CS1, IDC_CS2, IDC_CS3})
        EXPECT_FALSE(item(id)->isEnabled()) << id;
    EXPECT_FALSE(dlg.m_bBusy);
    EXPECT_FALSE(dlg.m_bBuiltInFirmware);

    // Load File keeps its template place and caption, with its icon.
    EXPECT_EQ(dlg.m_btnLoadFile.geometry(), QRect(225, 0, 135, 59));
    EXPECT_EQ(dlg.m_btnLoadFile.text(), QStringLiteral("Load File"));
    // The skinned buttons sit where the skin puts them.
    EXPECT_EQ(dlg.m_btnStart.geometry(), QRect(30, 55, 128, 35));
    EXPECT_EQ(dlg.m_btnDeviceInfo.geometry(), QRect(30, 112, 128, 35));
    EXPECT_EQ(dlg.m_btnExit.geometry(), QRect(573, 5, 20, 20));
    // Captions come from the skin, and the test's temporary folder holds none.
    EXPECT_EQ(dlg.m_btnStart.text(), QString());
    EXPECT_EQ(dlg.m_btnDeviceInfo.text(), QString());
    EXPECT_EQ(dlg.m_btnExit.text(), QString());
    EXPECT_EQ(dlg.m_progress.geometry(), QRect(27, 193, 543, 23));
    EXPECT_EQ(dlg.m_lstLog.geometry(), QRect(30, 228, 539, 157));

    EXPECT_EQ(dlg.m_strVersion, QStringLiteral("Version 2.1.0.3"));
    EXPECT_EQ(dlg.m_lblVersion.m_strText, dlg.m_strVersion);
    EXPECT_TRUE(dlg.m_lblVersion.m_bTransparent);
    for (CTransparentStatic* caption : {&dlg.m_lblVid, &dlg.m_lblPid, &dlg.m_lblRev})
        EXPECT_EQ(caption->m_crText, 0xA5A5A5u);
    EXPECT_EQ(dlg.m_lblTitle.m_crText, 0x6E6E6Eu);
    EXPECT_EQ(dlg.m_stcStatus.m_crText, 0xC00000u);
    EXPECT_EQ(dlg.m_stcStatus.font(), dlg.m_fontStatus);
    EXPECT_LE(QFontMetrics(dlg.m_fontSkin).height(), 16);  // a cell height, not an em size
    EXPECT_TRUE(dlg.m_fontSkin.bold());
    EXPECT_EQ(dlg.m_btnStart.font(), dlg.m_fontSkin);
    EXPECT_EQ(dlg.m_btnLoadFile.font(), dlg.m_fontNormal);
}

TEST_F(IspDialogTest, EnterStartsOnlyWhenStartIsEnabledAndNeverCloses)
{
    dlg.m_edtVidText.setFocus();
    QTest::keyClick(&dlg.m_edtVidText, Qt::Key_Return);
    EXPECT_EQ(dlg.starts, 1);
    QTest::keyClick(&dlg.m_btnExit, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(dlg.starts, 2);

    dlg.m_btnStart.setEnabled(false);
    QTest::keyClick(&dlg.m_lstLog, Qt::Key_Return);
    EXPECT_EQ(dlg.starts, 2);
    EXPECT_TRUE(dlg.isVisible());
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
    QTest::keyClicks(&dlg.m_edtPassword, QStringLiteral("12 34"));
    EXPECT_EQ(dlg.m_edtPassword.text(), QStringLiteral("1234"));

    dlg.m_btnStart.setFocus();
    QTest::keyClick(&dlg.m_btnStart, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), &dlg.m_btnStart);
    EXPECT_TRUE(dlg.isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(dlg.starts, 0);
}

TEST_F(IspDialogTest, RefusesToCloseWhileBusy)
{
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
    dlg.m_edtRevText.setText(QStringLiteral("0x100"));
    QTest::mouseClick(&dlg.m_btnExit, Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), IDOK);
    EXPECT_EQ(dlg.m_strRevText, QStringLiteral("0x100"));
}

TEST_F(IspDialogTest, CloseAndAltF4EndWithIdcancel)
{
    QTest::keyClick(&dlg.m_lstLog, Qt::Key_F4, Qt::AltModifier);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), IDCANCEL);
}

TEST_F(IspDialogTest, RefreshControlsAppliesTheUiState)
{
    struct Case {
        uint8_t state;
        int rolling;
        bool rollingBefore;  // state of the rolling-code controls before the refresh
        const char* status;
        bool load, password, modes, ids, rollingAfter;
    };
    const Case cases[] = {
        {0xF2, 0, true, "ISP Program", true, true, true, true, false},
        {0x00, 1, true, "Chip Erasing", false, false, false, false, false},
        {0x01, 0, false, "Programming", false, false, false, false, false},
        {0x13, 0, false, "Data Verifying", true, false, false, false, false},
        {0x20, 0, false, "Chip Erasing", false, true, false, false, false},
        {0x40, 0, false, "Chip Erasing", false, false, true, false, false},
        {0x80, 0, false, "Chip Erasing", false, false, false, true, false},
        {0x04, 0, false, "Chip Erasing", false, false, false, false, false},  // bit 2 carries nothing
        // Firmware loaded: a rolling-code file enables both controls...
        {0x08, 1, false, "Chip Erasing", false, false, false, false, true},
        // ...and without one they keep the state they had.
        {0x08, 0, true, "Chip Erasing", false, false, false, false, true},
        {0x08, 0, false, "Chip Erasing", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state 0x" << std::hex << int(c.state) << " rolling " << c.rolling);
        dlg.m_btnSetRollingCode.setEnabled(c.rollingBefore);
        dlg.m_chkRollingCode.setEnabled(c.rollingBefore);
        dlg.m_byUiState = c.state;
        dlg.m_bRollingEnabled = c.rolling;
        dlg.RefreshControls();
        EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS), QString::fromLatin1(c.status));
        EXPECT_EQ(dlg.m_btnLoadFile.isEnabled(), c.load);
        EXPECT_EQ(dlg.m_edtPassword.isEnabled(), c.password);
        EXPECT_EQ(item(IDC_ISP_DEVICE)->isEnabled(), c.modes);
        EXPECT_EQ(item(IDC_CUSTOMER_DEVICE)->isEnabled(), c.modes);
        EXPECT_EQ(dlg.m_edtVid.isEnabled(), c.ids);
        EXPECT_EQ(dlg.m_edtPid.isEnabled(), c.ids);
        EXPECT_EQ(dlg.m_btnSetRollingCode.isEnabled(), c.rollingAfter);
        EXPECT_EQ(dlg.m_chkRollingCode.isEnabled(), c.rollingAfter);
    }
}

TEST_F(IspDialogTest, DeviceModeAndCodeSecurityRadios)
{
    for (int id : {IDC_ISP_DEVICE, IDC_CUSTOMER_DEVICE, IDC_CS0, IDC_CS1, IDC_CS2, IDC_CS3})
        item(id)->setVisible(true);

    dlg.m_byUiState = UIS_INITIAL & ~UIS_VIDPID_EDITABLE;
    dlg.RefreshControls();
    QTest::mouseClick(button(IDC_CUSTOMER_DEVICE), Qt::LeftButton);
    EXPECT_TRUE(button(IDC_CUSTOMER_DEVICE)->isChecked());
    EXPECT_FALSE(button(IDC_ISP_DEVICE)->isChecked());
    EXPECT_TRUE(dlg.m_byUiState & UIS_VIDPID_EDITABLE);
    EXPECT_TRUE(dlg.m_edtVid.isEnabled());
    EXPECT_TRUE(dlg.m_edtPid.isEnabled());
    dlg.m_edtVid.setText(QStringLiteral("1234"));
    dlg.m_edtPid.setText(QStringLiteral("ABCD"));

    // Back to the ISP device: the default IDs return, whatever was typed.
    QTest::mouseClick(button(IDC_ISP_DEVICE), Qt::LeftButton);
    EXPECT_EQ(dlg.m_edtVid.text(), QStringLiteral("7A3D"));
    EXPECT_EQ(dlg.m_edtPid.text(), QStringLiteral("8789"));
    EXPECT_FALSE(dlg.m_edtVid.isEnabled());
    EXPECT_FALSE(dlg.m_edtPid.isEnabled());
    EXPECT_FALSE(dlg.m_byUiState & UIS_VIDPID_EDITABLE);

    // The code-security radios set the level and nothing else.
    const uint8_t state = dlg.m_byUiState;
    for (int level : {3, 1, 2, 0}) {
        SCOPED_TRACE(level);
        item(IDC_CS0 + level)->setEnabled(true);
        QTest::mouseClick(button(IDC_CS0 + level), Qt::LeftButton);
        EXPECT_EQ(dlg.m_nCodeSecurity, level);
        EXPECT_TRUE(button(IDC_CS0 + level)->isChecked());
        EXPECT_TRUE(button(IDC_ISP_DEVICE)->isChecked());  // a separate group
    }
    EXPECT_EQ(dlg.m_byUiState, state);
}

TEST_F(IspDialogTest, RestoreUiStateBringsBackTheSavedCopy)
{
    dlg.m_byUiStateSaved = UIS_INITIAL;
    dlg.m_byUiStateSaved = uint8_t((dlg.m_byUiStateSaved & ~UIS_STEP_MASK) | STEP_PROGRAMMING);
    dlg.m_byUiState = 0;
    dlg.RefreshControls();
    EXPECT_EQ(dlg.OnRestoreUiState(0, 0), 0);
    EXPECT_EQ(dlg.m_byUiState, 0xF1);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS), QStringLiteral("Programming"));
    EXPECT_TRUE(dlg.m_btnLoadFile.isEnabled());
}

TEST_F(IspDialogTest, WorkerCallsAreCarriedOutOnTheUiThread)
{
    prompts.boxAnswers = {IDNO};
    int progressWhenAsked = -1;
    QString statusWhenAsked;
    prompts.onBox = [&](const ScriptedPrompts::Box&) {
        progressWhenAsked = dlg.m_progress.value();
        statusWhenAsked = dlg.GetDlgItemText(IDC_STATUS);
    };
    dlg.m_bBusy = 1;
    int answer = 0;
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
    QCoreApplication::processEvents();

    EXPECT_EQ(answer, IDNO);
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_TRUE(prompts.boxes[0].onUiThread);
    EXPECT_EQ(prompts.boxes[0].owner, nullptr);
    EXPECT_EQ(prompts.boxes[0].caption, QStringLiteral("Error"));
    EXPECT_EQ(prompts.boxes[0].style, MB_YESNO);
    EXPECT_EQ(progressWhenAsked, 40);
    EXPECT_EQ(statusWhenAsked, QStringLiteral("Programming"));
    EXPECT_FALSE(dlg.m_bBusy);  // the completion ran on the UI thread

    // From the UI thread the calls apply at once; positions stay within the bar's range.
    dlg.sendProgressPos(IDC_PROGRESS, 150);
    EXPECT_EQ(dlg.m_progress.value(), 100);
    dlg.sendProgressPos(IDC_PROGRESS, -5);
    EXPECT_EQ(dlg.m_progress.value(), 0);
}

TEST_F(IspDialogTest, WorkerBoxesHoldTheWorkerButNotTheWindow)
{
    dlg.setPrompts(nullptr);  // the real boxes
    struct Case {
        const char* what;
        unsigned style;
        QMessageBox::StandardButton press;  // NoButton: the box is closed
        int answer;
    };
    const Case cases[] = {
        {"Yes", MB_YESNO, QMessageBox::Yes, IDYES},
        {"No", MB_YESNO, QMessageBox::No, IDNO},
        {"closed without an answer", MB_YESNO, QMessageBox::NoButton, IDNO},
        {"OK", MB_OK, QMessageBox::Ok, IDOK},
    };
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return openBox() != nullptr; }, 5000));
        QMessageBox* box = openBox();
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Error"));
        EXPECT_EQ(box->windowModality(), Qt::NonModal);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        ASSERT_NE(box->windowHandle(), nullptr);
        EXPECT_EQ(box->windowHandle()->transientParent(), window);  // kept above the main window
        EXPECT_TRUE(QTest::qWaitForWindowActive(box));

        // The main window still takes the mouse: a press on its surface drags it.
        const QPoint start = dlg.pos();
        const QPoint to = window->mapToGlobal(QPoint(430, 190));
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(400, 170));
        QTest::mouseMove(window, window->mapFromGlobal(to));
        QTest::mouseRelease(window, Qt::LeftButton, {}, window->mapFromGlobal(to));
        EXPECT_EQ(dlg.pos(), start + QPoint(30, 20));

        QTest::qWait(20);
        EXPECT_FALSE(worker->isFinished());  // still waiting for the answer
        EXPECT_EQ(answer, 0);

        if (c.press == QMessageBox::NoButton)
            box->close();
        else
            box->button(c.press)->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return worker->isFinished(); }, 5000));
        worker->wait();
        delete worker;
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(openBox(), nullptr);
    }
}

TEST_F(IspDialogTest, FrameworkMessageBoxCarriesTheProgramName)
{
    dlg.AfxMessageBox(QStringLiteral("Password should be entered!!"));
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].caption, QStringLiteral("ui_tests"));
    EXPECT_EQ(prompts.boxes[0].caption, CKV8F6130_ISPApp::ApplicationName());
    EXPECT_EQ(prompts.boxes[0].owner, &dlg);
    EXPECT_EQ(prompts.boxes[0].style, MB_OK);
}

TEST_F(IspDialogTest, SystemMenuOpensOnAltSpaceAndRightClick)
{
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
    for (unsigned command : {0x0010u, 0x0017u, 0x001Fu}) {
        SCOPED_TRACE(command);
        CAboutDlg* shown = nullptr;
        QString versionLine = QStringLiteral("not seen");
        QString caption;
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

TEST(VersionText, FourPartsInDecimal)
{
    struct Case {
        const char* version;
        const char* text;
    };
    const Case cases[] = {
        {"2.1.0.3", "Version 2.1.0.3"},
        {"10.0.65535.12", "Version 10.0.65535.12"},
        {"02.1.0.3", "Version 2.1.0.3"},
        {"2.1.0", ""},
        {"2.1.0.3.4", ""},
        {"1.2.3.65536", ""},
        {"1.x.3.4", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(CKV8F6130_ISPDlg::FormatVersionText(QString::fromLatin1(c.version)), QString::fromLatin1(c.text));
    }
}

TEST_F(IspDialogTest, DraggedByAnyPointOfItsSurface)
{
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
        dlg.m_lstLog.setFocus();
        const QPoint start = dlg.pos();
        // The pointer goes 30, 20 further on the screen, wherever the window is by then.
        const QPoint to = window->mapToGlobal(c.point + QPoint(30, 20));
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

TEST_F(IspDialogTest, FontsTakeTheirCellHeightAndCaptionsFitTheirStatics)
{
    // The heights are cells (ascent plus descent), not em sizes; the widths are average character
    // widths, which the stretch meets to within a rounding step of it.
    struct Case {
        const char* font;
        const QFont& value;
        int height;
        int width;
    };
    const Case cases[] = {
        {"m_fontNormal", dlg.m_fontNormal, 18, 9},
        {"m_fontStatus", dlg.m_fontStatus, 15, 8},
        {"m_fontSkin", dlg.m_fontSkin, 16, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font);
        const int height = QFontMetrics(c.value).height();
        EXPECT_LE(height, c.height);
        EXPECT_GE(height, c.height - 1);
        EXPECT_NEAR(QFontMetricsF(c.value).averageCharWidth(), c.width, 0.25);
    }

    // A caption's text, drawn from the top of its static, puts no pixel outside it.
    for (CTransparentStatic* caption : {&dlg.m_lblVid, &dlg.m_lblPid, &dlg.m_lblRev}) {
        SCOPED_TRACE(caption->text().toStdString());
        EXPECT_EQ(caption->font(), dlg.m_fontSkin);
        EXPECT_EQ(caption->height(), 13);
        const QFontMetrics metrics(caption->font());
        const QRect ink = metrics.tightBoundingRect(caption->text()).translated(0, metrics.ascent());
        EXPECT_GE(ink.top(), 0);
        EXPECT_LT(ink.bottom(), caption->height());
        EXPECT_LT(ink.right(), caption->width());
    }
}

namespace {

// Pixels of the window that `control` changes: the window drawn with it against the window drawn
// without it, over the control's place.
int inkOf(QWidget& window, QWidget& control)
{
    const QRect area = control.geometry();
    const QImage with = window.grab(area).toImage();
    control.hide();
    const QImage without = window.grab(area).toImage();
    control.show();
    int ink = 0;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x)
            ink += with.pixel(x, y) != without.pixel(x, y) ? 1 : 0;
    }
    return ink;
}

// A picture of a whole window: as large as the window, every control inside it.
testing::AssertionResult showsTheWholeWindow(const QWidget& window, const QImage& picture)
{
    if (picture.size() != window.size())
        return testing::AssertionFailure() << "picture " << picture.width() << "x" << picture.height() << ", window "
                                           << window.width() << "x" << window.height();
    const QRect frame(QPoint(0, 0), picture.size());
    for (const QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && !frame.contains(child->geometry()))
            return testing::AssertionFailure() << child->objectName().toStdString() << " reaches past the window";
    }
    return testing::AssertionSuccess();
}

}  // namespace

// The pictures are kept for a look by eye (screenshots in the test's build folder).
TEST_F(IspDialogTest, ScreenshotsOfTheWindowAndTheLists)
{
    const QString folder = QStringLiteral(KV_UI_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QImage window = dlg.grab().toImage();
    EXPECT_EQ(window.size(), QSize(600, 408));
    EXPECT_TRUE(showsTheWholeWindow(dlg, window));
    EXPECT_TRUE(window.save(folder + QStringLiteral("/main_window.png")));

    // Each caption draws all of its text: given more room to its right or below, it draws no more.
    for (CTransparentStatic* caption : {&dlg.m_lblVid, &dlg.m_lblPid, &dlg.m_lblRev}) {
        SCOPED_TRACE(caption->text().toStdString());
        const int asLaidOut = inkOf(dlg, *caption);
        const QRect place = caption->geometry();
        caption->setGeometry(place.adjusted(0, 0, 40, 0));
        const int withRoom = inkOf(dlg, *caption);
        caption->setGeometry(place.adjusted(0, 0, 0, 10));
        const int withRoomBelow = inkOf(dlg, *caption);
        caption->setGeometry(place);
        EXPECT_GT(asLaidOut, 0);
        EXPECT_EQ(asLaidOut, withRoom);
        EXPECT_EQ(asLaidOut, withRoomBelow);
    }

    dlg.m_dlgChipList.OnInitDialog();
    dlg.m_dlgChipList.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg.m_dlgChipList));
    const QImage chipList = dlg.m_dlgChipList.grab().toImage();
    EXPECT_TRUE(showsTheWholeWindow(dlg.m_dlgChipList, chipList));
    EXPECT_TRUE(chipList.save(folder + QStringLiteral("/chip_list.png")));
    dlg.m_dlgChipList.reject();

    KRV_Reset();
    g_nDeviceNum = 3;
    for (int i = 0; i < 3; ++i)
        std::snprintf(g_HidDevice[i].SerialNumber, KRV_TEXT_SIZE, "7&1c2d3e%d&0&0000", i);
    dlg.m_dlgDeviceList.OnInitDialog();
    dlg.m_dlgDeviceList.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg.m_dlgDeviceList));
    const QImage deviceList = dlg.m_dlgDeviceList.grab().toImage();
    EXPECT_TRUE(showsTheWholeWindow(dlg.m_dlgDeviceList, deviceList));
    EXPECT_TRUE(deviceList.save(folder + QStringLiteral("/device_list.png")));
    dlg.m_dlgDeviceList.reject();
    KRV_Reset();
}

TEST(DialogPrompts, RealBoxesAnswerWithWindowsValues)
{
    DialogPrompts prompts;
    struct Case {
        unsigned style;
        QMessageBox::StandardButton press;
        int answer;
    };
    const Case cases[] = {
        {MB_OK, QMessageBox::Ok, IDOK},
        {MB_YESNO, QMessageBox::Yes, IDYES},
        {MB_YESNO, QMessageBox::No, IDNO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.style << " " << c.answer);
        QString caption;
        QString text;
        int answer = 0;
        whileModal([&] { answer = prompts.messageBox(nullptr, QStringLiteral("Can't Find USB HID Device!!"),
                                                     QStringLiteral("Error"), c.style); },
                   [&](QWidget* modal) {
                       auto* box = qobject_cast<QMessageBox*>(modal);
                       if (!box) {
                           if (modal)
                               modal->close();
                           return;
                       }
                       caption = box->windowTitle();
                       text = box->text();
                       box->button(c.press)->click();
                   });
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(caption, QStringLiteral("Error"));
        EXPECT_EQ(text, QStringLiteral("Can't Find USB HID Device!!"));
    }
    EXPECT_EQ(DialogPrompts::caseInsensitivePattern(QStringLiteral("*.KV8")), QStringLiteral("*.[Kk][Vv]8"));
}

TEST(DialogPrompts, RealFileDialogShowsTheFilterTextsAndPresetNameAndListsWhatEachFilterMatches)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"fw.kv8", "app.KV8", "image.Hex", "image.bin", "notes.txt", "FIRMWARE"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    struct Case {
        const char* what;
        QString initialName;        // as Load File gives it
        QList<FileFilter> filters;  // as Load File gives them
        QStringList shown;          // the filter texts the user sees
        QList<QStringList> offered; // the names listed under each filter, sorted
        const char* pick;
    };
    const QStringList everyFile = {QStringLiteral("FIRMWARE"), QStringLiteral("app.KV8"), QStringLiteral("fw.kv8"),
                                   QStringLiteral("image.Hex"), QStringLiteral("image.bin"), QStringLiteral("notes.txt")};
    const Case cases[] = {
        {"KV8 file",
         QStringLiteral("*.KV8"),
         {{QStringLiteral("KV8 Files (*.KV8)"), QStringLiteral("*.KV8")},
          {QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}},
         {QStringLiteral("KV8 Files (*.KV8)"), QStringLiteral("All Files (*.*)")},
         {{QStringLiteral("app.KV8"), QStringLiteral("fw.kv8")}, everyFile},
         "fw.kv8"},
        {"HEX or BIN image",
         QString(),
         {{QStringLiteral("*.hex,*.bin"), QStringLiteral("*.hex;*.bin")}},
         {QStringLiteral("*.hex,*.bin")},
         {{QStringLiteral("image.Hex"), QStringLiteral("image.bin")}},
         "image.Hex"},
    };
    DialogPrompts prompts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList shown;
        QString preset;
        QList<QStringList> offered;
        QString chosen;
        whileModal([&] { chosen = prompts.getOpenFileName(nullptr, c.initialName, c.filters); },
                   [&](QWidget* modal) {
                       auto* dialog = qobject_cast<QFileDialog*>(modal);
                       if (!dialog) {
                           if (modal)
                               modal->close();
                           return;
                       }
                       if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
                           for (int i = 0; i < types->count(); ++i)
                               shown << types->itemText(i);
                       }
                       auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                       if (!name) {
                           ADD_FAILURE() << "no file name box";
                           dialog->close();
                           return;
                       }
                       preset = name->text();
                       dialog->setDirectory(dir.path());
                       auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
                       auto listed = [&] {
                           QStringList names;
                           for (int row = 0; view && row < view->model()->rowCount(view->rootIndex()); ++row)
                               names << view->model()->index(row, 0, view->rootIndex()).data().toString();
                           names.sort();
                           return names;
                       };
                       for (qsizetype i = 0; i < c.offered.size() && i < dialog->nameFilters().size(); ++i) {
                           dialog->selectNameFilter(dialog->nameFilters().at(i));
                           (void)QTest::qWaitFor([&] { return listed() == c.offered[i]; }, 5000);
                           offered << listed();
                       }
                       // The name typed over the preset one, then Open.
                       name->setText(QString::fromLatin1(c.pick));
                       QMetaObject::invokeMethod(dialog, "accept");
                   });
        EXPECT_EQ(preset.toStdString(), c.initialName.toStdString());
        for (qsizetype i = 0; i < c.offered.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(offered.value(i).join(QStringLiteral(" | ")).toStdString(),
                      c.offered[i].join(QStringLiteral(" | ")).toStdString());
        }
        EXPECT_EQ(shown.join(QStringLiteral(" | ")).toStdString(), c.shown.join(QStringLiteral(" | ")).toStdString());
        EXPECT_EQ(chosen, dir.filePath(QString::fromLatin1(c.pick)));
    }
}
