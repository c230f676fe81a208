// The Rolling Code dialog on its own and opened by Set Rolling Code from the main window.
#include "fd.h"
#include "file_rewrite.h"
#include "isp_dialog.h"
#include "private_profile.h"
#include "resource.h"
#include "rolling_code.h"
#include "rolling_code_dlg.h"
#include "scripted_prompts.h"
#include "update_job.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString fixture(const char* name)
{
    // KV_UI_FIXTURE_DIR is set by the build.
    return QStringLiteral(KV_UI_FIXTURE_DIR "/") + QString::fromLatin1(name);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // True only when the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString key(const QString& iniPath, const char* name)
{
    // "<missing>" is the default, so a key absent from the file shows apart from a key with an
    // empty value.
    return GetPrivateProfileString(u"Rolling Code", QString::fromLatin1(name), QStringLiteral("<missing>"), 260,
                                   iniPath);
}

class RollingCodeDlgTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The dialog on an INI file of these lines, open as DoModal leaves it before it waits.
    void open(const QByteArray& ini, int wordMode = 0)
    {
        // Each call rewrites the same fw.INI, so a test can call open again to start over with
        // other lines.
        iniPath = dir.filePath(QStringLiteral("fw.INI"));
        ASSERT_TRUE(writeAll(iniPath, ini));
        // The word mode and path are set before OnInitDialog, which reads the file with them.
        dialog.SetWordMode(wordMode);
        dialog.m_strIniPath = iniPath;
        // Settings that Start would refuse are shown all the same, after a box that says why.
        dialog.setPrompts(&prompts);
        // OnInitDialog plus show, without DoModal, leaves the dialog open for typing without a
        // nested event loop.
        dialog.OnInitDialog();
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    QLineEdit* edit(int id) { return qobject_cast<QLineEdit*>(dialog.GetDlgItem(id)); }
    // Selects all, deletes, then types key by key, so the edit's filtering and upper-casing apply
    // as they would for a user.
    void retype(int id, const QString& text)
    {
        edit(id)->selectAll();
        QTest::keyClick(edit(id), Qt::Key_Delete);
        QTest::keyClicks(edit(id), text);
    }

    QTemporaryDir dir;
    QString iniPath;
    ScriptedPrompts prompts;
    CRollingCodeDlg dialog;
};

// CRLF line ends, Count in lower case and no Step key.
const QByteArray kCount1A = "[Rolling Code]\r\nAddress=16\r\nWord_Length=2\r\nCount=1a\r\n";

}  // namespace

TEST_F(RollingCodeDlgTest, TemplateInPixels)
{
    open(kCount1A);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Rolling Code"));
    // The fixed pixel geometry of the dialog and its controls.
    EXPECT_EQ(dialog.size(), QSize(406, 292));
    EXPECT_EQ(dialog.GetDlgItem(IDC_START_ADDRESS)->geometry(), QRect(164, 14, 80, 28));
    EXPECT_EQ(dialog.GetDlgItem(IDC_WORD_LENGTH)->geometry(), QRect(164, 58, 80, 28));
    EXPECT_EQ(dialog.GetDlgItem(IDC_ROLLING_VALUE)->geometry(), QRect(162, 146, 200, 28));
    EXPECT_EQ(dialog.GetDlgItem(IDC_STEP_VALUE)->geometry(), QRect(162, 190, 200, 28));
    EXPECT_EQ(dialog.GetDlgItem(IDOK)->geometry(), QRect(48, 252, 100, 28));
    EXPECT_EQ(dialog.GetDlgItem(IDCANCEL)->geometry(), QRect(236, 250, 100, 28));
    EXPECT_TRUE(qobject_cast<QPushButton*>(dialog.GetDlgItem(IDOK))->isDefault());
    // The word alignment edit exists but is hidden and read-only.
    EXPECT_FALSE(dialog.GetDlgItem(IDC_WORD_ALIGNMENT)->isVisible());
    EXPECT_TRUE(edit(IDC_WORD_ALIGNMENT)->isReadOnly());
    EXPECT_EQ(dialog.GetDlgItemText(IDOK), QStringLiteral("OK"));
    EXPECT_EQ(dialog.GetDlgItemText(IDCANCEL), QStringLiteral("Cancel"));
    // The members and the ids refer to the same widgets.
    EXPECT_EQ(&dialog.m_editCount, dialog.GetDlgItem(IDC_ROLLING_VALUE));
    EXPECT_EQ(&dialog.m_editStep, dialog.GetDlgItem(IDC_STEP_VALUE));
}

// Screen readers name each edit by the caption beside it.
TEST_F(RollingCodeDlgTest, EditsAreNamedByTheirCaptions)
{
    open(kCount1A);
    const struct {
        int id;
        const char* caption;
    } edits[] = {
        {IDC_START_ADDRESS, "Start Address :"},
        {IDC_WORD_LENGTH, "Word Length :"},
        {IDC_ROLLING_VALUE, "Rolling Value :"},
        {IDC_STEP_VALUE, "Step Value :"},
    };
    for (const auto& e : edits) {
        // The accessible name must equal the caption, and the edit must carry exactly one Label
        // relation, pointing at that caption.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(dialog.GetDlgItem(e.id));
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->text(QAccessible::Name).toStdString(), e.caption);
        const auto labels = face->relations(QAccessible::Label);
        ASSERT_EQ(labels.size(), 1) << e.caption;
        EXPECT_EQ(labels.first().first->text(QAccessible::Name).toStdString(), e.caption);
    }
}

TEST_F(RollingCodeDlgTest, ShowsTheSettingsInGroupsOfFour)
{
    const struct {
        QByteArray ini;
        const char* address;
        const char* wordLength;
        const char* count;
        const char* step;
    } cases[] = {
        {kCount1A, "0x10", "2", "0000 0000 0000 001A", "0000 0000 0000 0000"},
        {"", "0x0", "0", "0000 0000 0000 0000", "0000 0000 0000 0000"},
        // A text longer than 16 digits is shown whole, past the edit's limit.
        {"[Rolling Code]\nAddress=0x7fff\nCount=0123456789abcdef0123\nStep=12\n", "0x7FFF", "0",
         "0123 4567 89AB CDEF0123", "0000 0000 0000 0012"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini.toStdString());
        open(c.ini);
        EXPECT_EQ(dialog.GetDlgItemText(IDC_START_ADDRESS), QLatin1String(c.address));
        EXPECT_EQ(dialog.GetDlgItemText(IDC_WORD_LENGTH), QLatin1String(c.wordLength));
        EXPECT_EQ(dialog.GetDlgItemText(IDC_ROLLING_VALUE), QLatin1String(c.count));
        EXPECT_EQ(dialog.GetDlgItemText(IDC_STEP_VALUE), QLatin1String(c.step));
    }
    // The members hold the last case read: the address as a number, and Count and Step as the
    // file's raw text rather than the shown form.
    EXPECT_EQ(dialog.m_nAddress, 0x7FFF);
    EXPECT_EQ(dialog.m_strCount, QStringLiteral("0123456789abcdef0123"));
    EXPECT_EQ(dialog.m_strStep, QStringLiteral("12"));
}

TEST_F(RollingCodeDlgTest, CountAndStepTakeCapitalsUpTo19Characters)
{
    open(kCount1A);
    // 19 characters is 16 digits plus the 3 spaces between groups.
    EXPECT_EQ(dialog.textLimit(), 19);
    for (int id : {IDC_ROLLING_VALUE, IDC_STEP_VALUE}) {
        SCOPED_TRACE(id);
        // Typed lower case is shown in capitals; the text is then already 19 characters, so the
        // "12" typed next is refused.
        retype(id, QStringLiteral("0000 0000 00ab cdef"));
        EXPECT_EQ(dialog.GetDlgItemText(id), QStringLiteral("0000 0000 00AB CDEF"));
        QTest::keyClicks(edit(id), QStringLiteral("12"));
        EXPECT_EQ(dialog.GetDlgItemText(id), QStringLiteral("0000 0000 00AB CDEF"));
        // Of the 24 characters typed only the first 19 are kept, and no spaces are put in.
        retype(id, QStringLiteral("abcdefabcdefabcdefabcdef"));
        EXPECT_EQ(dialog.GetDlgItemText(id), QStringLiteral("ABCDEFABCDEFABCDEFA"));
    }
    // The other edits keep what is typed.
    retype(IDC_START_ADDRESS, QStringLiteral("0x1f"));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_START_ADDRESS), QStringLiteral("0x1f"));

    // A longer text the dialog showed can be shortened, not lengthened.
    open("[Rolling Code]\nCount=0123456789abcdef0123\n");
    QTest::keyClick(edit(IDC_ROLLING_VALUE), Qt::Key_End);
    QTest::keyClick(edit(IDC_ROLLING_VALUE), Qt::Key_Backspace);
    // Backspace takes it to 21 characters; the "9" typed next is refused because the text is still
    // over 19.
    EXPECT_EQ(dialog.GetDlgItemText(IDC_ROLLING_VALUE), QStringLiteral("0123 4567 89AB CDEF012"));
    QTest::keyClicks(edit(IDC_ROLLING_VALUE), QStringLiteral("9"));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_ROLLING_VALUE), QStringLiteral("0123 4567 89AB CDEF012"));
}

TEST_F(RollingCodeDlgTest, OkWritesTheTextsAsTypedAndTheLastDigitsOfCountAndStep)
{
    const struct {
        int wordMode;
        const char* wordLength;
        const char* count;
        const char* step;
    } cases[] = {
        {0, "2", "0000001A", "00000001"},
        {0, "4", "000000000000001A", "0000000000000001"},
        {1, "1", "0000001A", "00000001"},
        {1, "2", "000000000000001A", "0000000000000001"},
        {0, "3", "00000000001A", "000000000001"},
        {0, "9", "000000000000001A", "0000000000000001"},  // more than 16 digits: all 16 kept
        {0, "0x2", "", ""},                                // not a decimal number: no digits kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wordLength);
        SCOPED_TRACE(c.wordMode);
        open(kCount1A, c.wordMode);
        retype(IDC_WORD_LENGTH, QLatin1String(c.wordLength));
        retype(IDC_STEP_VALUE, QStringLiteral("0000 0000 0000 0001"));
        retype(IDC_START_ADDRESS, QStringLiteral("0x20"));
        // OK closes the dialog with IDOK and saves every key.
        QTest::mouseClick(dialog.GetDlgItem(IDOK), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), IDOK);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_TRUE(dialog.savedAll());
        // Address is written as typed, not turned into a number and back.
        EXPECT_EQ(key(iniPath, "Address"), QStringLiteral("0x20"));
        EXPECT_EQ(key(iniPath, "Word_Length"), QLatin1String(c.wordLength));
        EXPECT_EQ(key(iniPath, "Count"), QLatin1String(c.count));
        EXPECT_EQ(key(iniPath, "Step"), QLatin1String(c.step));
    }
}

// The file changes while the dialog is open: OK writes what the user typed as typed, and what they
// left as shown from the file as it is then, so that a run's advance in another window is kept; a key
// that the file no longer holds is written as the dialog showed it.
TEST_F(RollingCodeDlgTest, OkKeepsAnAdvanceMadeWhileItWasOpen)
{
    const QByteArray settings = "[Rolling Code]\r\nAddress=0x10\r\nWord_Length=1\r\nCount=00FE\r\nStep=0001\r\n";
    // Advances the file's Count while the dialog is open, 00FE to 00FF here with a Step of 0001.
    const auto advance = [](const QString& ini) { ASSERT_TRUE(IncrementRollingCode(ini, 0)); };
    const struct {
        const char* name;
        std::function<void(const QString& ini)> meanwhile;
        int edited;  // 0: none
        const char* typed;
        const char* count;
        const char* step;
    } cases[] = {
        {"nothing edited", advance, 0, "", "00FF", "0001"},
        {"the Step edited", advance, IDC_STEP_VALUE, "0000 0000 0000 0002", "00FF", "0002"},
        {"the Count edited", advance, IDC_ROLLING_VALUE, "0000 0000 0000 0100", "0100", "0001"},
        {"the Count typed again as it was shown", advance, IDC_ROLLING_VALUE, "0000 0000 0000 00FE", "00FF", "0001"},
        {"the file removed, the Step edited", [](const QString& ini) { ASSERT_TRUE(QFile::remove(ini)); },
         IDC_STEP_VALUE, "0000 0000 0000 0002", "00FE", "0002"},
        {"the file rewritten with Count alone",
         [](const QString& ini) { ASSERT_TRUE(writeAll(ini, "[Rolling Code]\r\nCount=0100\r\n")); }, 0, "", "0100",
         "0001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(settings);
        // These settings are ones Start would hold, so no box is shown as the dialog opens.
        EXPECT_TRUE(prompts.boxes.empty());
        // Runs after the dialog has read the file and before OK.
        c.meanwhile(iniPath);
        if (c.edited)
            retype(c.edited, QLatin1String(c.typed));
        QTest::mouseClick(dialog.GetDlgItem(IDOK), Qt::LeftButton);
        EXPECT_TRUE(dialog.savedAll());
        EXPECT_EQ(key(iniPath, "Address"), QStringLiteral("0x10"));
        EXPECT_EQ(key(iniPath, "Word_Length"), QStringLiteral("1"));
        EXPECT_EQ(key(iniPath, "Count"), QLatin1String(c.count));
        EXPECT_EQ(key(iniPath, "Step"), QLatin1String(c.step));
    }
}

// A Count or Step typed with fewer digits than the dialog shows is taken as that number; the display
// form, or a text that is not a number, is cut as before.
TEST_F(RollingCodeDlgTest, OkTakesANumberTypedShortAsThatNumber)
{
    const struct {
        int wordMode;
        const char* wordLength;
        int id;
        const char* typed;
        const char* count;
        const char* step;
    } cases[] = {
        {0, "1", IDC_ROLLING_VALUE, "0200", "0200", "0001"},
        {0, "1", IDC_ROLLING_VALUE, "2 00", "0200", "0001"},
        {0, "1", IDC_STEP_VALUE, "2", "00FE", "0002"},
        {0, "2", IDC_ROLLING_VALUE, "1a", "0000001A", "00000001"},
        {1, "2", IDC_STEP_VALUE, "100000001", "00000000000000FE", "0000000100000001"},
        {0, "1", IDC_ROLLING_VALUE, "0000 0000 0000 0300", "0300", "0001"},
        {0, "1", IDC_ROLLING_VALUE, "0x200", "", "0001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wordLength << " words, typed " << c.typed);
        open(QByteArray("[Rolling Code]\r\nAddress=0x10\r\nWord_Length=") + c.wordLength
                 + "\r\nCount=00FE\r\nStep=0001\r\n",
             c.wordMode);
        retype(c.id, QLatin1String(c.typed));
        QTest::mouseClick(dialog.GetDlgItem(IDOK), Qt::LeftButton);
        EXPECT_TRUE(dialog.savedAll());
        EXPECT_EQ(key(iniPath, "Count"), QLatin1String(c.count));
        EXPECT_EQ(key(iniPath, "Step"), QLatin1String(c.step));
    }
}

TEST_F(RollingCodeDlgTest, EnterIsOkAndCancelOrEscapeWritesNothing)
{
    open(kCount1A);
    retype(IDC_ROLLING_VALUE, QStringLiteral("0000 0000 1234 5678"));
    // Return in an edit presses the default OK button; with word length 2 the last 8 digits,
    // 12345678, are written.
    QTest::keyClick(edit(IDC_ROLLING_VALUE), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), IDOK);
    EXPECT_EQ(key(iniPath, "Count"), QStringLiteral("12345678"));

    // Both Cancel and Escape must close with IDCANCEL and leave the file the same byte for byte,
    // CRLFs included.
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape);
        open(kCount1A);
        retype(IDC_ROLLING_VALUE, QStringLiteral("FFFF"));
        retype(IDC_WORD_LENGTH, QStringLiteral("1"));
        if (escape)
            QTest::keyClick(edit(IDC_WORD_LENGTH), Qt::Key_Escape);
        else
            QTest::mouseClick(dialog.GetDlgItem(IDCANCEL), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), IDCANCEL);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(readAll(iniPath), kCount1A);
    }
}

namespace {

class SetRollingCodeTest : public testing::Test {
protected:
    // The main dialog is opened with scripted prompts; each answer is queued before the action
    // that asks for it.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        dlg.setPrompts(&prompts);
        dlg.OnInitDialog();
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    }

    ScriptedPrompts prompts;
    CKV8F6130_ISPDlg dlg;
    QTemporaryDir dir;
};

}  // namespace

TEST_F(SetRollingCodeTest, WordModeFollowsThePickedKind)
{
    const struct {
        const char* pick;
        int wordMode;
    } cases[] = {
        {"KV8F6131 ", 0}, {"KV32F73x ", 1}, {"KV32F72x ", 1}, {"KV32F71x ", 1}, {"KV8F61R48B ", 0}, {"", 0},
    };
    dlg.m_strIniPath = dir.filePath(QStringLiteral("fw.INI"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pick);
        dlg.m_dlgChipList.m_strChip = QLatin1String(c.pick);
        int wordMode = -1;
        QString iniPath;
        // The answer records what the dialog was given instead of showing it, and returns
        // IDCANCEL.
        prompts.rollingCodeAnswers.push_back([&](CRollingCodeDlg& dialog) {
            wordMode = dialog.m_nWordMode;
            iniPath = dialog.m_strIniPath;
            return IDCANCEL;
        });
        dlg.OnBnClickedSetRollingCode();
        // The pick is taken as the chip name unchanged, trailing space included.
        EXPECT_EQ(dlg.m_strChipName, QLatin1String(c.pick));
        EXPECT_EQ(wordMode, c.wordMode);
        EXPECT_EQ(iniPath, dlg.m_strIniPath);
    }

    // Built-in firmware keeps its own chip name; the list's pick does not count.
    dlg.m_bBuiltInFirmware = 1;
    dlg.m_strChipName = QStringLiteral("KV32F71x");
    dlg.m_dlgChipList.m_strChip = QStringLiteral("KV8F6131 ");
    int wordMode = -1;
    prompts.rollingCodeAnswers.push_back([&](CRollingCodeDlg& dialog) {
        wordMode = dialog.m_nWordMode;
        return IDCANCEL;
    });
    dlg.OnBnClickedSetRollingCode();
    EXPECT_EQ(dlg.m_strChipName, QStringLiteral("KV32F71x"));
    EXPECT_EQ(wordMode, 1);
    // One run for each case, plus one for the built-in firmware.
    EXPECT_EQ(prompts.rollingCodeRuns, int(std::size(cases)) + 1);
    EXPECT_TRUE(prompts.boxes.empty());
}

TEST_F(SetRollingCodeTest, EditsTheFileOfTheLoadedFirmware)
{
    const QString kv8 = dir.filePath(QStringLiteral("keyboard.KV8"));
    const QString ini = dir.filePath(QStringLiteral("keyboard.INI"));
    ASSERT_TRUE(QFile::copy(fixture("keyboard.KV8"), kv8));
    ASSERT_TRUE(QFile::copy(fixture("keyboard.INI"), ini));
    // The copy may keep the fixture's permissions, so the INI file is made writable by its owner
    // for the dialog to edit it.
    ASSERT_TRUE(QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner));

    // LoadFile's chip prompt picks the first name and its file prompt gets the copied firmware;
    // the INI file of the same base name beside it becomes m_strIniPath.
    prompts.chipListAnswers.push_back([](Chip_List& list) {
        list.m_strChip = Chip_List::kChipNames[0];
        return IDOK;
    });
    prompts.fileAnswers.push_back(kv8);
    dlg.OnBnClickedLoadFile();
    ASSERT_TRUE(dlg.m_btnSetRollingCode.isEnabled());
    ASSERT_EQ(dlg.m_strIniPath, ini);

    // The real dialog, modal, answered by a click on OK.
    QString shownCount;
    int result = 0;
    prompts.rollingCodeAnswers.push_back([&](CRollingCodeDlg& dialog) {
        // A zero timer fires inside DoModal's loop once the dialog is up, and clicks OK from
        // there.
        QTimer::singleShot(0, qApp, [&] {
            EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
            shownCount = dialog.GetDlgItemText(IDC_ROLLING_VALUE);
            QTest::mouseClick(dialog.GetDlgItem(IDOK), Qt::LeftButton);
        });
        result = dialog.DoModal();
        return result;
    });
    dlg.m_btnSetRollingCode.click();  // hidden in this layout, but wired
    EXPECT_EQ(prompts.rollingCodeRuns, 1);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(shownCount, QStringLiteral("0000 0000 0000 001A"));
    // The fixture's word length of 2 keeps the last 8 digits of the shown Count.
    EXPECT_EQ(key(ini, "Count"), QStringLiteral("0000001A"));
    EXPECT_EQ(key(ini, "Step"), QStringLiteral("00000001"));
    EXPECT_EQ(key(ini, "Address"), QStringLiteral("0x10"));
    EXPECT_EQ(key(ini, "Word_Length"), QStringLiteral("2"));
    EXPECT_TRUE(prompts.boxes.empty());
    // The main dialog reads the file again at Start; OK changes none of its members.
    EXPECT_EQ(dlg.m_strRollCount, QString());
}

TEST_F(SetRollingCodeTest, SettingsThatCannotBeWrittenAreReported)
{
    // The folder does not exist, so OK cannot create the file.
    dlg.m_strIniPath = dir.filePath(QStringLiteral("gone/fw.INI"));
    // The answer runs the dialog's steps directly; with no file present there is no box as it
    // opens.
    prompts.rollingCodeAnswers.push_back([](CRollingCodeDlg& dialog) {
        dialog.OnInitDialog();
        dialog.OnOK();
        return dialog.result();
    });
    dlg.OnBnClickedSetRollingCode();
    // Exactly one OK-only box, naming the path, and no file created.
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_TRUE(prompts.boxes[0].text.contains(dlg.m_strIniPath)) << prompts.boxes[0].text.toStdString();
    EXPECT_EQ(prompts.boxes[0].style, MB_OK);
    EXPECT_FALSE(QFile::exists(dlg.m_strIniPath));

    // Cancel writes nothing and says nothing.
    dlg.OnBnClickedSetRollingCode();
    EXPECT_EQ(prompts.boxes.size(), 1u);
}

// In a sticky folder that everyone may write, another user's INI file beside the loaded firmware is
// treated as one that cannot be read: the dialog shows nothing of it but says why as it opens, and OK
// writes nothing and says so. The INI file of the firmware's owner is edited as usual.
TEST_F(SetRollingCodeTest, AnotherUsersIniInAStickyFolderIsNotWritten)
{
    // Only root can give files to other users.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other users";
    constexpr uid_t kOtherUser = 65534;
    const struct {
        const char* name;
        uid_t firmwareOwner;
        bool written;
    } cases[] = {
        {"another user's", 0, false},
        {"the firmware owner's", kOtherUser, true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh numbered folder.
        const QString folder = dir.filePath(QString::number(++row));
        ASSERT_TRUE(QDir().mkdir(folder));
        // 01777: writable by everyone, with the sticky bit set.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
        const QString kv8 = folder + QStringLiteral("/keyboard.KV8");
        const QString ini = folder + QStringLiteral("/keyboard.INI");
        ASSERT_TRUE(QFile::copy(fixture("keyboard.KV8"), kv8));
        ASSERT_TRUE(QFile::copy(fixture("keyboard.INI"), ini));
        ASSERT_EQ(::chown(QFile::encodeName(kv8).constData(), c.firmwareOwner, c.firmwareOwner), 0);
        ASSERT_EQ(::chown(QFile::encodeName(ini).constData(), kOtherUser, kOtherUser), 0);
        const QByteArray before = readAll(ini);

        prompts.chipListAnswers.push_back([](Chip_List& list) {
            list.m_strChip = Chip_List::kChipNames[0];
            return IDOK;
        });
        prompts.fileAnswers.push_back(kv8);
        dlg.OnBnClickedLoadFile();
        ASSERT_EQ(dlg.m_strIniPath, ini);
        // Boxes from loading are dropped, so only the Rolling Code dialog's boxes are counted.
        prompts.boxes.clear();
        QString shownCount;
        prompts.rollingCodeAnswers.push_back([&](CRollingCodeDlg& dialog) {
            dialog.OnInitDialog();
            shownCount = dialog.GetDlgItemText(IDC_ROLLING_VALUE);
            dialog.SetDlgItemText(IDC_ROLLING_VALUE, QStringLiteral("0000 0000 0000 00FF"));
            dialog.OnOK();
            return dialog.result();
        });
        dlg.OnBnClickedSetRollingCode();

        // A refused file shows zeros; the owner's file shows its Count.
        EXPECT_EQ(shownCount, c.written ? QStringLiteral("0000 0000 0000 001A") : QStringLiteral("0000 0000 0000 0000"));
        if (c.written) {
            EXPECT_TRUE(prompts.boxes.empty());
            EXPECT_TRUE(readAll(ini).contains("\r\nCount=000000FF\r\n")) << readAll(ini).toStdString();
            continue;
        }
        // Two boxes: the refusal as the dialog opens, then the failed write on OK; the file is
        // left unchanged.
        ASSERT_EQ(prompts.boxes.size(), 2u);
        EXPECT_EQ(prompts.boxes[0].text, QStringLiteral("Rolling code settings refused: open %1: another user's file in a "
                                                        "folder that others may write is not used")
                                             .arg(ini));
        EXPECT_EQ(prompts.boxes[0].caption, QStringLiteral("Error"));
        EXPECT_EQ(prompts.boxes[1].text,
                  QStringLiteral("The rolling-code settings could not be written to %1.").arg(ini));
        EXPECT_EQ(readAll(ini), before);
    }
}

// The dialog says why Start would refuse the INI file, in an "Error" box over it as it opens, instead
// of showing defaults without a word. A file that Start would hold, or none at all (OK creates it),
// opens without one.
TEST(RollingCodeDlgReason, TheDialogSaysWhyStartWouldRefuseTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray settings = "[Rolling Code]\r\nAddress=0x10\r\nWord_Length=1\r\nCount=001A\r\nStep=0001\r\n";
    const QString ini = dir.filePath(QStringLiteral("fw.INI"));
    // Declared outside the cases so the lock taken in one case lasts until the dialog reads the
    // file; it is reset before each case.
    Fd holder;
    const struct {
        const char* name;
        std::function<void()> prepare;
        const char* reason;  // %1: the INI path, %2: the folder; nullptr: no box
        const char* shownCount;
    } cases[] = {
        {"a file Start would hold", [&] { writeAll(ini, settings); }, nullptr, "0000 0000 0000 001A"},
        {"one word's Count of two digits",
         [&] { writeAll(ini, QByteArray(settings).replace("Count=001A", "Count=5E")); }, nullptr,
         "0000 0000 0000 005E"},
        {"no file", [] {}, nullptr, "0000 0000 0000 0000"},
        {"no [Rolling Code] section", [&] { writeAll(ini, QByteArray(settings).replace("[Rolling Code]", "[Rolling]")); },
         "%1 has no [Rolling Code] section.", "0000 0000 0000 0000"},
        {"read-only", [&] { writeAll(ini, settings), ::chmod(QFile::encodeName(ini).constData(), 0444); },
         "write %1: the file is read-only", "0000 0000 0000 001A"},
        {"locked by another", [&] {
             writeAll(ini, settings);
             holder = Fd(::open(QFile::encodeName(ini).constData(), O_RDONLY | O_CLOEXEC));
             ::flock(holder.get(), LOCK_EX);
         },
         "lock %1: another process keeps it locked", "0000 0000 0000 001A"},
        {"too large", [&] { writeAll(ini, settings + ";" + QByteArray(PrivateProfile::kMaxFileBytes, 'x')); },
         "the settings file %1 is too large", "0000 0000 0000 0000"},
        {"a folder in its place", [&] { QDir().mkdir(ini); }, "open %1: Is a directory", "0000 0000 0000 0000"},
        {"two names that differ only in case",
         [&] { writeAll(dir.filePath(QStringLiteral("fw.ini")), settings), writeAll(dir.filePath(QStringLiteral("FW.ini")), settings); },
         "%2/FW.ini and %2/fw.ini differ only in letter case, so that neither is taken for %1.", "0000 0000 0000 0000"},
    };
    // The lock wait is cut to 20 ms so that the locked case fails quickly; it is restored after
    // the loop.
    const std::chrono::milliseconds wait = RewritableFile::lockWait();
    RewritableFile::setLockWait(std::chrono::milliseconds(20));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every name and folder a case may leave is removed first, so cases cannot see one
        // another's files.
        for (const char* name : {"fw.INI", "fw.ini", "FW.ini"})
            QFile::remove(dir.filePath(QLatin1String(name)));
        QDir().rmdir(ini);
        holder.reset();
        c.prepare();
        ScriptedPrompts prompts;
        // A fresh dialog and prompts for each case, so boxes do not carry over.
        CRollingCodeDlg dialog;
        dialog.m_strIniPath = ini;
        dialog.setPrompts(&prompts);
        dialog.OnInitDialog();
        EXPECT_EQ(dialog.GetDlgItemText(IDC_ROLLING_VALUE), QString::fromLatin1(c.shownCount));
        if (!c.reason) {
            EXPECT_TRUE(prompts.boxes.empty()) << prompts.boxes.front().text.toStdString();
            EXPECT_TRUE(dialog.refusal().isEmpty());
            continue;
        }
        // The expected text: the fixed prefix, then the case's reason with %1 as the INI path and
        // %2 as its folder.
        const QString reason =
            QStringLiteral("Rolling code settings refused: ") + QString::fromLatin1(c.reason).arg(ini, dir.path());
        ASSERT_EQ(prompts.boxes.size(), 1u);
        EXPECT_EQ(prompts.boxes[0].text, reason);
        EXPECT_EQ(prompts.boxes[0].caption, QStringLiteral("Error"));
        // The box must be owned by the Rolling Code dialog.
        EXPECT_EQ(prompts.boxes[0].owner, &dialog);
        EXPECT_EQ(dialog.refusal(), reason);
    }
    RewritableFile::setLockWait(wait);
}
