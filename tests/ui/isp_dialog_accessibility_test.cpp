// The main window as a screen reader and the keyboard reach it: the name of every control that can
// be reached, with and without a skin, and the order that Tab and Shift+Tab take through it.
#include "builtin_resources.h"
#include "isp_dialog.h"
#include "rcdata_bundle.h"
#include "resource.h"
#include "scripted_prompts.h"
#include "temp_folder.h"
#include "temp_folder_env.h"
#include "unzipper.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

namespace {

// Gives back the whole file, or an empty array when it cannot be opened, so callers check for
// emptiness, as the sample skin archive is checked below, rather than for an open error.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads the Name text that Qt's accessibility layer reports for the widget, which may differ from
// the text shown on screen.
QString AccessibleName(QWidget* widget)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    // With no interface the marker text is returned, and it matches none of the expected names in
    // the cases below.
    return face ? face->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

// The template's tab stops in its order.
constexpr int kTemplateTabStops[] = {
    IDC_LOAD_FILE, IDC_START, IDC_TEST_BUTTON, IDC_ISP_DEVICE, IDC_CUSTOMER_DEVICE, IDC_VID, IDC_PID,
    IDC_LIST, IDC_PASSWORD, IDC_ENABLE_ENCRYPTION, IDC_ENABLE_ROLLING_CODE, IDC_SET_ROLLING_CODE,
    IDC_CS0, IDC_CS1, IDC_CS2, IDC_CS3, IDC_DEVICE_INFO, IDOK, IDC_VID_VALUE, IDC_PID_VALUE, IDC_REV_VALUE,
};

// Decides which settings files or archive start() lays down before the dialog is built.
enum class Skin {
    None,
    Sample,       // the sample skin's texts and bitmaps
    OwnCaptions,  // texts only, the buttons' captions differing from their names in the template
};

// One window in file or built-in mode with its skin, over a temporary folder of its own.
struct Window {
    // Everything the dialog reads at start, meaning the bundle entries, the unpacked skin and the
    // settings file, is put in place before the dialog is created and initialised, and the mode
    // check at the end shows whether it was found.
    void start(bool builtIn, Skin skin)
    {
        // An ASSERT here ends only this helper, not the test, so callers check HasFatalFailure
        // before they use the dialog.
        ASSERT_TRUE(temp.isValid());
        if (builtIn) {
            const QString example = QStringLiteral(KV_BUILTIN_EXAMPLE_DIR);
            // Each of these resources is read from a file named by its number in the example
            // folder and set under the same number; a missing file adds empty data, as ReadAll
            // gives it.
            for (int id : {4000, 4007, 4008, 4009, 4010, 4012})
                bundle.set(id, ReadAll(example + QLatin1Char('/') + QString::number(id)));
        }
        if (skin == Skin::Sample) {
            const QByteArray archive = ReadAll(QStringLiteral(KV_SAMPLE_SKIN_ZIP));
            ASSERT_FALSE(archive.isEmpty());
            if (builtIn) {
                // In built-in mode the archive goes into the bundle as a resource and is not
                // unpacked here.
                bundle.set(IDR_SKIN_ARCHIVE, archive);
            } else {
                // File mode unpacks nothing: an earlier built-in window left the skin behind.
                Unzipper unzipper;
                ASSERT_TRUE(unzipper.OpenZip(archive));
                ASSERT_TRUE(unzipper.UnzipTo(GetTempPath(), {QStringLiteral("SettingFiles")}));
            }
        }
        if (skin == Skin::OwnCaptions) {
            // The settings file uses CRLF lines and renames only Start and Device Info, which the
            // "own captions" case expects as Begin and Info.
            const QString ini = temp.filePath(QStringLiteral("SettingFiles/Settings/UISettings.ini"));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(ini).path()));
            QFile file(ini);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[UISettings]\r\nStartButtonString=Begin\r\nDeviceButtonString=Info\r\n");
        }
        // The bundle is installed only when it holds something, either the built-in data or the
        // skin archive; file mode with no skin or with its own captions leaves it uninstalled.
        if (builtIn || skin == Skin::Sample) {
            ASSERT_TRUE(bundle.install());
        }
        // The prompts are attached before OnInitDialog so that any question asked during
        // initialisation is answered by the script.
        dlg.emplace();
        dlg->setPrompts(&prompts);
        dlg->OnInitDialog();
        dlg->show();
        // The focus walk sends keys to whichever widget has focus, so the window must be active
        // before that happens.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&*dlg));
        // If the bundle did not take, a built-in request comes up in file mode and fails here.
        ASSERT_EQ(bool(dlg->m_bBuiltInFirmware), builtIn);
    }

    // Load File with a KV8 model picked and its file dialog cancelled: the password shows, as
    // it does for a KV8 file.
    void showPassword()
    {
        // Each click on Load File takes one queued answer per prompt: first the chip list, then
        // the file name.
        prompts.chipListAnswers.push_back([](Chip_List& list) {
            list.OnInitDialog();
            list.m_lstChip.setCurrentRow(0);
            list.OnClickList();
            return IDOK;
        });
        // An empty file name stands for the cancelled file dialog.
        prompts.fileAnswers.push_back(QString());
        QTest::mouseClick(&dlg->m_btnLoadFile, Qt::LeftButton);
        ASSERT_TRUE(dlg->m_edtPassword.isVisible());
        ASSERT_TRUE(dlg->m_edtPassword.isEnabled());
    }

    // Looks up a control by its template ID.
    QWidget* item(int id) { return dlg->GetDlgItem(id); }

    // The controls the focus visits, by their IDs, pressing `key` from `first` until it is back.
    QStringList focusChain(int first, Qt::Key key)
    {
        // The chain starts with the first control's name, and each press goes to whatever widget
        // holds focus at that moment.
        item(first)->setFocus(Qt::OtherFocusReason);
        QStringList chain{item(first)->objectName()};
        // The limit of 40 presses ends a cycle that never comes back to `first`, for example A, B,
        // C, B, C, and so on, and marks it "<never back>".
        for (int presses = 0; presses < 40; ++presses) {
            QWidget* from = QApplication::focusWidget();
            if (!from)
                return chain << QStringLiteral("<no focus>");
            QTest::keyClick(from, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            QWidget* focused = QApplication::focusWidget();
            // Stopping when focus returns to `first` leaves one full cycle in the chain without
            // `first` repeated.
            if (focused == item(first))
                return chain;
            chain << (focused ? focused->objectName() : QStringLiteral("<no focus>"));
        }
        return chain << QStringLiteral("<never back>");
    }

    // Members are destroyed in reverse order, so the dialog goes first, before the prompts it
    // points to and before the temporary folder is removed.
    ScopedTempFolder temp;
    RcDataBundle bundle;
    ScriptedPrompts prompts;
    // Kept optional so that construction can wait until start() has set up the files.
    std::optional<CKV8F6130_ISPDlg> dlg;
};

}  // namespace

TEST(IspDialogAccessibility, EveryReachableControlHasAName)
{
    const QString start = QStringLiteral("Start");
    const QString deviceInfo = QStringLiteral("Device Info");
    const QString loadFile = QStringLiteral("Load File");
    // These are the names that every case expects; andAlways merges them in, and map::insert keeps
    // a key the case already set.
    const std::map<int, QString> always = {
        {IDOK, QStringLiteral("Exit")},         {IDC_PROGRESS, QStringLiteral("Progress")},
        {IDC_LIST, QStringLiteral("Messages")}, {IDC_VID_VALUE, QStringLiteral("VID")},
        {IDC_PID_VALUE, QStringLiteral("PID")}, {IDC_REV_VALUE, QStringLiteral("REV")},
    };
    auto andAlways = [&always](std::map<int, QString> names) {
        names.insert(always.begin(), always.end());
        return names;
    };
    struct Case {
        const char* what;
        bool builtIn;
        Skin skin;
        bool password;
        std::map<int, QString> names;  // of every control that can be reached
    };
    // The cases differ in mode, skin and password; built-in cases, for example, have no Load File
    // entry, because that button is not expected to be reachable there.
    const Case cases[] = {
        {"built-in, sample skin", true, Skin::Sample, false,
         andAlways({{IDC_START, start}, {IDC_DEVICE_INFO, deviceInfo}})},
        {"built-in, no skin: blank captions", true, Skin::None, false,
         andAlways({{IDC_START, start}, {IDC_DEVICE_INFO, deviceInfo}})},
        {"file mode, no skin", false, Skin::None, false,
         andAlways({{IDC_LOAD_FILE, loadFile}, {IDC_START, start}, {IDC_DEVICE_INFO, deviceInfo}})},
        {"file mode, no skin, password shown", false, Skin::None, true,
         andAlways({{IDC_LOAD_FILE, loadFile},
                    {IDC_PASSWORD, QStringLiteral("Password")},
                    {IDC_START, start},
                    {IDC_DEVICE_INFO, deviceInfo}})},
        {"file mode, sample skin, password shown", false, Skin::Sample, true,
         andAlways({{IDC_LOAD_FILE, loadFile},
                    {IDC_PASSWORD, QStringLiteral("Password")},
                    {IDC_START, start},
                    {IDC_DEVICE_INFO, deviceInfo}})},
        {"file mode, the skin's own captions", false, Skin::OwnCaptions, false,
         andAlways({{IDC_LOAD_FILE, loadFile},
                    {IDC_START, QStringLiteral("Begin")},
                    {IDC_DEVICE_INFO, QStringLiteral("Info")}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh window, which is destroyed when the iteration ends.
        auto window = std::make_unique<Window>();
        window->start(c.builtIn, c.skin);
        if (c.password)
            window->showPassword();
        // This stops the test before the dialog is dereferenced when start() or showPassword()
        // failed an assertion.
        if (testing::Test::HasFatalFailure())
            return;
        CKV8F6130_ISPDlg& dlg = *window->dlg;
        for (const auto& [id, name] : c.names) {
            SCOPED_TRACE(window->item(id)->objectName().toStdString());
            EXPECT_TRUE(window->item(id)->isVisible());
            EXPECT_EQ(AccessibleName(window->item(id)).toStdString(), name.toStdString());
        }
        // Nothing else that the keyboard reaches goes without a name.
        for (QWidget* child : dlg.findChildren<QWidget*>()) {
            if (child->window() == &dlg && child->isVisible() && (child->focusPolicy() & Qt::TabFocus)) {
                EXPECT_FALSE(AccessibleName(child).trimmed().isEmpty()) << child->objectName().toStdString();
            }
        }
        // The sample skin supplies Start's caption and Exit's bitmaps.
        if (c.skin == Skin::Sample) {
            EXPECT_FALSE(dlg.m_btnStart.text().isEmpty());
            EXPECT_TRUE(dlg.m_btnExit.hasBitmaps());
        }
        // A name is no caption: what the skin leaves blank stays blank on screen.
        if (c.skin == Skin::None) {
            EXPECT_EQ(dlg.m_btnStart.text(), QString());
            EXPECT_EQ(dlg.m_btnDeviceInfo.text(), QString());
        }
        // In every case Exit has no text and the progress bar shows none; their names come only
        // from the accessibility layer.
        EXPECT_EQ(dlg.m_btnExit.text(), QString());
        EXPECT_FALSE(dlg.m_progress.isTextVisible());
    }
}

// Tab visits the template's tab stops that are shown, in the template's order, and Shift+Tab
// visits them backwards.
TEST(IspDialogAccessibility, TabFollowsTheTemplateAmongTheShownControls)
{
    struct Case {
        const char* what;
        bool builtIn;
        bool password;
        QStringList order;
    };
    const Case cases[] = {
        {"file mode", false, false,
         {"IDC_LOAD_FILE", "IDC_START", "IDC_LIST", "IDC_DEVICE_INFO", "IDOK", "IDC_VID_VALUE", "IDC_PID_VALUE",
          "IDC_REV_VALUE"}},
        {"file mode, password shown", false, true,
         {"IDC_LOAD_FILE", "IDC_START", "IDC_LIST", "IDC_PASSWORD", "IDC_DEVICE_INFO", "IDOK", "IDC_VID_VALUE",
          "IDC_PID_VALUE", "IDC_REV_VALUE"}},
        {"built-in mode", true, false,
         {"IDC_START", "IDC_LIST", "IDC_DEVICE_INFO", "IDOK", "IDC_VID_VALUE", "IDC_PID_VALUE", "IDC_REV_VALUE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto window = std::make_unique<Window>();
        window->start(c.builtIn, Skin::Sample);
        if (c.password)
            window->showPassword();
        if (testing::Test::HasFatalFailure())
            return;
        QStringList reachable;
        // Filters the template's order down to the controls that are shown and enabled, so the
        // expected list is first checked against the template itself.
        for (int id : kTemplateTabStops) {
            if (window->item(id)->isVisible() && window->item(id)->isEnabled())
                reachable << window->item(id)->objectName();
        }
        EXPECT_EQ(reachable.join(u' ').toStdString(), c.order.join(u' ').toStdString());

        // Load File is absent in built-in mode, so the walk starts at Start there.
        const int first = c.builtIn ? IDC_START : IDC_LOAD_FILE;
        EXPECT_EQ(window->focusChain(first, Qt::Key_Tab).join(u' ').toStdString(), c.order.join(u' ').toStdString());

        // Shift+Tab from the first control goes to the last one and then downward: for the order A
        // B C D this gives A D C B.
        QStringList backwards{c.order.first()};
        for (qsizetype i = c.order.size() - 1; i > 0; --i)
            backwards << c.order[i];
        EXPECT_EQ(window->focusChain(first, Qt::Key_Backtab).join(u' ').toStdString(),
                  backwards.join(u' ').toStdString());
    }
}
