// Load File through the main window: the chip list, the KV8 branch with its outcomes, and the
// HEX/BIN branch of the 32-bit chips.
#include "chip_catalogue.h"
#include "isp_app.h"
#include "isp_dialog.h"
#include "resource.h"
#include "scripted_prompts.h"
#include "update_job.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace {

QString fixture(const char* name)
{
    // KV_UI_FIXTURE_DIR is a string literal, so it joins the "/" at compile time.
    return QStringLiteral(KV_UI_FIXTURE_DIR "/") + QString::fromLatin1(name);
}

// The chip list as a user answers it: the row of that name clicked, then OK. An empty name closes
// the list by OK without any row ever picked.
std::function<int(Chip_List&)> pick(const QString& name)
{
    // The answer fills the list with OnInitDialog, finds the one row whose text matches exactly
    // (trailing blank included), makes it current and calls OnClickList as a mouse click would,
    // then returns IDOK; a name that is not found records a failure and cancels the list.
    return [name](Chip_List& list) {
        list.OnInitDialog();
        if (!name.isEmpty()) {
            const auto rows = list.m_lstChip.findItems(name, Qt::MatchExactly);
            EXPECT_EQ(rows.size(), 1) << name.toStdString();
            if (rows.isEmpty())
                return IDCANCEL;
            list.m_lstChip.setCurrentItem(rows.first());
            // Making the row current alone does not pick it (a keyboard selection leaves m_strChip
            // empty), hence the direct OnClickList call.
            list.OnClickList();
        }
        return IDOK;
    };
}

class LoadFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Zeroing the 32-bit image lets the tests tell bytes the loader wrote, such as its 0xFF
        // fill, from what was there before.
        std::memset(g_byKV32Image, 0, KV32_IMAGE_SIZE);
        // The scripted prompts are attached before OnInitDialog and show, so every chip list, file
        // dialog and message box the window raises goes to the script.
        dlg.setPrompts(&prompts);
        dlg.OnInitDialog();
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    }

    // Load File with this chip pick and this answer of the file dialog (empty: cancelled).
    void loadFile(const QString& chip, const QString& file)
    {
        // Each Load File press queues one chip-list answer and one file-dialog answer; an empty
        // file name stands for a cancelled file dialog.
        prompts.chipListAnswers.push_back(pick(chip));
        prompts.fileAnswers.push_back(file);
        QTest::mouseClick(&dlg.m_btnLoadFile, Qt::LeftButton);
        // An empty queue afterwards shows that the press ran the chip list and used this answer.
        EXPECT_TRUE(prompts.chipListAnswers.empty());
    }
    bool loaded() const { return dlg.m_byUiState & UIS_FIRMWARE_LOADED; }
    bool rollingControlsEnabled() const
    {
        // The rolling-code button and check box must always be enabled together; the helper
        // reports the button's state.
        EXPECT_EQ(dlg.m_btnSetRollingCode.isEnabled(), dlg.m_chkRollingCode.isEnabled());
        return dlg.m_btnSetRollingCode.isEnabled();
    }
    bool codeSecurityEnabled()
    {
        bool any = false;
        bool all = true;
        // Walks the ids from IDC_CS0 to IDC_CS3 and requires all four code-security controls to
        // share one enabled state, returning it.
        for (int id = IDC_CS0; id <= IDC_CS3; ++id) {
            any = any || dlg.GetDlgItem(id)->isEnabled();
            all = all && dlg.GetDlgItem(id)->isEnabled();
        }
        EXPECT_EQ(any, all);
        return all;
    }
    bool passwordShown() const
    {
        // The password label and edit must be shown or hidden together.
        EXPECT_EQ(dlg.m_stcPassword.isVisible(), dlg.m_edtPassword.isVisible());
        return dlg.m_edtPassword.isVisible();
    }

    ScriptedPrompts prompts;
    CKV8F6130_ISPDlg dlg;
};

// The chip names carry a trailing blank, so the pick must too to match a row exactly.
const QString kPick = QStringLiteral("KV8F6131 ");

}  // namespace

TEST_F(LoadFileTest, Kv8FileLoadsWithItsRollingCodeFile)
{
    loadFile(kPick, fixture("keyboard.KV8"));

    EXPECT_EQ(prompts.chipListRuns, 1);
    ASSERT_EQ(prompts.fileRequests.size(), 1u);
    const ScriptedPrompts::FileRequest& request = prompts.fileRequests.front();
    EXPECT_EQ(request.owner, &dlg);
    EXPECT_EQ(request.initialName, QStringLiteral("*.KV8"));
    ASSERT_EQ(request.filters.size(), 2);
    EXPECT_EQ(request.filters[0].description, QStringLiteral("KV8 Files (*.KV8)"));
    EXPECT_EQ(request.filters[0].patterns, QStringLiteral("*.KV8"));
    EXPECT_EQ(request.filters[1].description, QStringLiteral("All Files (*.*)"));
    EXPECT_EQ(request.filters[1].patterns, QStringLiteral("*.*"));

    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_EQ(dlg.m_strSelectedChip, kPick);
    EXPECT_TRUE(loaded());
    EXPECT_EQ(dlg.m_strFilePath, fixture("keyboard.KV8"));
    // The INI path is the KV8 path with its extension swapped: keyboard.INI exists beside
    // keyboard.KV8, so rolling is enabled, while mouse.INI is absent, giving 0 below although the
    // path is still stored.
    EXPECT_EQ(dlg.m_strIniPath, fixture("keyboard.INI"));
    EXPECT_EQ(dlg.m_bRollingEnabled, 1);
    EXPECT_EQ(dlg.m_nImageLength, 272);
    EXPECT_TRUE(rollingControlsEnabled());
    EXPECT_TRUE(passwordShown());
    EXPECT_FALSE(codeSecurityEnabled());
    // After a good KV8 load the state holds exactly the initial flags plus the loaded bit.
    EXPECT_EQ(dlg.m_byUiState, UIS_INITIAL | UIS_FIRMWARE_LOADED);

    // A file without one beside it turns the rolling-code controls off again.
    loadFile(kPick, fixture("mouse.KV8"));
    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_TRUE(loaded());
    EXPECT_EQ(dlg.m_strFilePath, fixture("mouse.KV8"));
    EXPECT_EQ(dlg.m_strIniPath, fixture("mouse.INI"));
    EXPECT_EQ(dlg.m_bRollingEnabled, 0);
    EXPECT_FALSE(rollingControlsEnabled());
}

TEST_F(LoadFileTest, ChipListNotConfirmedChangesNothing)
{
    loadFile(kPick, fixture("keyboard.KV8"));
    const uint8_t state = dlg.m_byUiState;

    QTest::mouseClick(&dlg.m_btnLoadFile, Qt::LeftButton);  // no answer: the list is cancelled
    // With no queued answer the list is cancelled: no file dialog is requested (still one
    // request), no box appears, and every field keeps the first load's values.
    EXPECT_EQ(prompts.chipListRuns, 2);
    EXPECT_EQ(prompts.fileRequests.size(), 1u);
    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_EQ(dlg.m_byUiState, state);
    EXPECT_EQ(dlg.m_strSelectedChip, kPick);
    EXPECT_EQ(dlg.m_strFilePath, fixture("keyboard.KV8"));
    EXPECT_EQ(dlg.m_strIniPath, fixture("keyboard.INI"));
    EXPECT_EQ(dlg.m_bRollingEnabled, 1);
    EXPECT_TRUE(rollingControlsEnabled());
    EXPECT_TRUE(passwordShown());
}

TEST_F(LoadFileTest, CancelledFileDialogClearsTheLoadedStateOnly)
{
    // Before any file: the KV8 branch still shows the password and locks the security levels.
    EXPECT_FALSE(passwordShown());
    loadFile(QStringLiteral("KV8F61R48B "), QString());  // kind 12 takes the KV8 branch
    EXPECT_EQ(prompts.fileRequests.size(), 1u);
    // Cancelling the file dialog still switches the controls to the KV8 set: the password is shown
    // and the code-security levels are locked.
    EXPECT_TRUE(passwordShown());
    EXPECT_FALSE(codeSecurityEnabled());
    EXPECT_FALSE(loaded());
    EXPECT_EQ(dlg.m_strFilePath, QString());

    loadFile(kPick, fixture("keyboard.KV8"));
    loadFile(kPick, QString());
    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_FALSE(loaded());
    EXPECT_EQ(dlg.m_strFilePath, fixture("keyboard.KV8"));  // Start would read it again
    EXPECT_EQ(dlg.m_strIniPath, fixture("keyboard.INI"));
    // A cancel after a good load clears only the loaded bit and the rolling flag; the paths and
    // the length of 272 stay from the earlier load.
    EXPECT_EQ(dlg.m_bRollingEnabled, 0);
    EXPECT_EQ(dlg.m_nImageLength, 272);
    EXPECT_FALSE(rollingControlsEnabled());
    EXPECT_TRUE(passwordShown());
}

TEST_F(LoadFileTest, FileThatDoesNotOpenShowsTheSystemsReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        QString path;
        QString reason;
    } cases[] = {
        {dir.filePath(QStringLiteral("missing.KV8")), QString::fromLocal8Bit(std::strerror(ENOENT))},
        {dir.path(), QString::fromLocal8Bit(std::strerror(EISDIR))},
    };
    loadFile(kPick, fixture("keyboard.KV8"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        prompts.boxes.clear();
        loadFile(kPick, c.path);
        ASSERT_EQ(prompts.boxes.size(), 1u);
        EXPECT_EQ(prompts.boxes[0].text, c.reason);
        EXPECT_EQ(prompts.boxes[0].caption, CKV8F6130_ISPApp::ApplicationName());
        EXPECT_EQ(prompts.boxes[0].style, MB_OK);
        EXPECT_EQ(prompts.boxes[0].owner, &dlg);
        EXPECT_FALSE(loaded());
        // The failed path is stored as the file path, while the INI path, rolling flag and length
        // keep the earlier load's values with the rolling controls disabled.
        EXPECT_EQ(dlg.m_strFilePath, c.path);
        EXPECT_EQ(dlg.m_strIniPath, fixture("keyboard.INI"));
        EXPECT_EQ(dlg.m_bRollingEnabled, 1);
        EXPECT_EQ(dlg.m_nImageLength, 272);
        EXPECT_FALSE(rollingControlsEnabled());
    }
}

TEST_F(LoadFileTest, HeaderWithoutThePickedNameIsNotAValidFile)
{
    const struct {
        const char* file;
        const char* ini;
        int rolling;
        int length;
    } cases[] = {
        {"lower_case.KV8", "lower_case.INI", 1, 272},   // an INI file, yet the controls end disabled
        {"name_then_nul.KV8", "name_then_nul.INI", 0, 272},
        {"name_after_nul.KV8", "name_after_nul.INI", 0, 272},
        {"short.KV8", "short.INI", 0, 100},             // the name is there, the header is not whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        loadFile(kPick, fixture("keyboard.KV8"));
        ASSERT_TRUE(rollingControlsEnabled());
        prompts.boxes.clear();

        loadFile(kPick, fixture(c.file));
        ASSERT_EQ(prompts.boxes.size(), 1u);
        EXPECT_EQ(prompts.boxes[0].text, QStringLiteral("Not a valid KV8 file!!"));
        EXPECT_EQ(prompts.boxes[0].caption, CKV8F6130_ISPApp::ApplicationName());
        EXPECT_EQ(prompts.boxes[0].style, MB_OK);
        EXPECT_FALSE(loaded());
        // A rejected header sets the file path to "None", unlike a file that fails to open, whose
        // path is kept.
        EXPECT_EQ(dlg.m_strFilePath, QStringLiteral("None"));
        // The INI path, rolling flag and length are already taken from the rejected file;
        // short.KV8, for instance, leaves a length of 100.
        EXPECT_EQ(dlg.m_strIniPath, fixture(c.ini));
        EXPECT_EQ(dlg.m_bRollingEnabled, c.rolling);
        EXPECT_EQ(dlg.m_nImageLength, c.length);
        EXPECT_FALSE(rollingControlsEnabled());
        EXPECT_TRUE(passwordShown());
    }
}

TEST_F(LoadFileTest, ListClosedWithoutAPickAcceptsEveryHeader)
{
    // With the list closed without a pick there is no name to look for, so the lower_case.KV8
    // header, rejected when a chip is picked, loads here.
    loadFile(QString(), fixture("lower_case.KV8"));
    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_EQ(dlg.m_strSelectedChip, QString());
    EXPECT_TRUE(loaded());
    EXPECT_EQ(dlg.m_strFilePath, fixture("lower_case.KV8"));
    EXPECT_TRUE(rollingControlsEnabled());
}

TEST_F(LoadFileTest, LongFileCountsUpTo0x8400Bytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file is 0x8464 = 33892 bytes, starting with the picked name and a NUL; the length stops
    // at 0x8400 = 33792, so the last 0x64 = 100 bytes are not counted.
    QByteArray bytes(0x8464, '\x5A');
    const QByteArray header("KV8F6131 ");
    std::copy(header.begin(), header.end(), bytes.begin());
    bytes[header.size()] = '\0';
    const QString path = dir.filePath(QStringLiteral("big.rev.KV8"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();

    loadFile(kPick, path);
    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_TRUE(loaded());
    EXPECT_EQ(dlg.m_nImageLength, 0x8400);
    // Only the last extension is swapped: big.rev.KV8 gives big.rev.INI; no INI was written, so
    // rolling stays off.
    EXPECT_EQ(dlg.m_strIniPath, dir.filePath(QStringLiteral("big.rev.INI")));
    EXPECT_EQ(dlg.m_bRollingEnabled, 0);
}

TEST_F(LoadFileTest, AnIniInAnotherLetterCaseTurnsTheRollingCodeOn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("fw.KV8"));
    ASSERT_TRUE(QFile::copy(fixture("keyboard.KV8"), path));
    QFile ini(dir.filePath(QStringLiteral("fw.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.close();

    loadFile(kPick, path);
    EXPECT_TRUE(loaded());
    // The stored INI path keeps the file's own spelling fw.ini rather than fw.INI, and finding it
    // turns rolling on.
    EXPECT_EQ(dlg.m_strIniPath, dir.filePath(QStringLiteral("fw.ini")));
    EXPECT_EQ(dlg.m_bRollingEnabled, 1);
    EXPECT_TRUE(rollingControlsEnabled());
}

TEST_F(LoadFileTest, HexFileOfA32BitChip)
{
    loadFile(kPick, fixture("keyboard.KV8"));
    ASSERT_TRUE(passwordShown());

    // Kind 9 takes the HEX/BIN branch: its file dialog has no initial name and a single filter for
    // both extensions.
    loadFile(QStringLiteral("KV32F73x "), fixture("fw_hex.hex"));
    ASSERT_EQ(prompts.fileRequests.size(), 2u);
    const ScriptedPrompts::FileRequest& request = prompts.fileRequests.back();
    EXPECT_EQ(request.initialName, QString());
    ASSERT_EQ(request.filters.size(), 1);
    EXPECT_EQ(request.filters[0].description, QStringLiteral("*.hex,*.bin"));
    EXPECT_EQ(request.filters[0].patterns, QStringLiteral("*.hex;*.bin"));

    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_EQ(dlg.m_strSelectedChip, QStringLiteral("KV32F73x "));
    EXPECT_TRUE(loaded());
    // m_nFileType is 1 for a .hex file and 2 for a .bin file (next test); the HEX/BIN path is
    // stored apart from the KV8 path.
    EXPECT_EQ(dlg.m_nFileType, 1);
    EXPECT_EQ(dlg.m_strHexBinPath, fixture("fw_hex.hex"));
    EXPECT_EQ(dlg.m_strFilePath, fixture("keyboard.KV8"));  // the KV8 path is not touched
    EXPECT_EQ(dlg.m_strIniPath, fixture("fw_hex.INI"));
    EXPECT_EQ(dlg.m_bRollingEnabled, 0);
    EXPECT_FALSE(rollingControlsEnabled());
    EXPECT_FALSE(passwordShown());
    EXPECT_TRUE(codeSecurityEnabled());

    // Bytes 0 to 15 equal their index and 0x100 to 0x103 hold the record's four bytes; every other
    // byte must be 0xFF, so 0xFF appears KV32_IMAGE_SIZE - 16 - 4 times, which after SetUp's
    // zeroing shows the loader filled the image.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(g_byKV32Image[i], i) << i;
    const uint8_t record[] = {0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(std::memcmp(g_byKV32Image + 0x100, record, sizeof record), 0);
    EXPECT_EQ(long(std::count(g_byKV32Image, g_byKV32Image + KV32_IMAGE_SIZE, uint8_t(0xFF))),
              long(KV32_IMAGE_SIZE) - 16 - 4);
}

TEST_F(LoadFileTest, BinaryFileOfA32BitChipWithItsRollingCodeFile)
{
    loadFile(QStringLiteral("KV32F71x "), fixture("fw_bin.bin"));
    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_TRUE(loaded());
    EXPECT_EQ(dlg.m_nFileType, 2);
    EXPECT_EQ(dlg.m_strHexBinPath, fixture("fw_bin.bin"));
    EXPECT_EQ(dlg.m_strIniPath, fixture("fw_bin.INI"));
    EXPECT_EQ(dlg.m_bRollingEnabled, 1);
    EXPECT_TRUE(rollingControlsEnabled());
    EXPECT_FALSE(passwordShown());
    EXPECT_TRUE(codeSecurityEnabled());
    // The binary lands from address 0: 0x20 bytes valued 0x20 to 0x3F, with 0xFF in every byte
    // after them.
    for (int i = 0; i < 0x20; ++i)
        EXPECT_EQ(g_byKV32Image[i], 0x20 + i) << i;
    EXPECT_TRUE(std::all_of(g_byKV32Image + 0x20, g_byKV32Image + KV32_IMAGE_SIZE, [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(LoadFileTest, NothingLoadedFor32BitChip)
{
    // An upper-case extension is neither type; a cancelled dialog chooses nothing. Either way the
    // image keeps what it held and the controls switch to the 32-bit set.
    for (const QString& answer : {fixture("FW.HEX"), QString()}) {
        SCOPED_TRACE(answer.toStdString());
        // A binary load first puts known bytes into the image, then a KV8 load switches the
        // controls, and rolling is set by hand so that its clearing can be seen.
        loadFile(QStringLiteral("KV32F72x "), fixture("fw_bin.bin"));
        ASSERT_TRUE(loaded());
        loadFile(kPick, fixture("mouse.KV8"));  // password shown, security levels locked
        ASSERT_TRUE(passwordShown());
        dlg.m_bRollingEnabled = 1;

        loadFile(QStringLiteral("KV32F72x "), answer);
        EXPECT_TRUE(prompts.boxes.empty());
        EXPECT_FALSE(loaded());
        EXPECT_EQ(dlg.m_bRollingEnabled, 0);
        EXPECT_EQ(dlg.m_nFileType, 0);
        EXPECT_FALSE(rollingControlsEnabled());
        EXPECT_FALSE(passwordShown());
        EXPECT_TRUE(codeSecurityEnabled());
        // Bytes 0 and 0x1F still hold 0x20 and 0x3F from fw_bin.bin, so neither answer wrote to
        // the image.
        EXPECT_EQ(g_byKV32Image[0], 0x20);
        EXPECT_EQ(g_byKV32Image[0x1F], 0x3F);
    }
}

TEST_F(LoadFileTest, HexMembersReadIntoThe32BitImage)
{
    EXPECT_NE(dlg.LoadIntelHex(fixture("fw_hex.hex")), 0);
    EXPECT_EQ(g_byKV32Image[0x103], 0xEF);
    // A file that does not open returns 0, yet the image is refilled: byte 0x103 goes from 0xEF
    // back to 0xFF.
    EXPECT_EQ(dlg.LoadIntelHex(fixture("missing.hex")), 0);
    EXPECT_EQ(g_byKV32Image[0x103], 0xFF);

    uint8_t data[255] = {};
    uint32_t address = 0;
    // The record holds 2 data bytes at address 0xABCD, and its lower-case digits are accepted; the
    // return value is the number of data bytes.
    EXPECT_EQ(CKV8F6130_ISPDlg::ParseHexLine(QStringLiteral(":02ABCD00a1B2C3\n"), data, &address), 2);
    EXPECT_EQ(address, 0xABCDu);
    EXPECT_EQ(data[0], 0xA1);
    EXPECT_EQ(data[1], 0xB2);
    // An end-of-file record (type 01) carries no data, so 0 is returned.
    EXPECT_EQ(CKV8F6130_ISPDlg::ParseHexLine(QStringLiteral(":00000001FF\n"), data, &address), 0);

    // keyboard.INI exists and mouse.INI does not, matching the rolling flags of 1 and 0 seen after
    // loading their KV8 files.
    EXPECT_TRUE(CKV8F6130_ISPDlg::FileExists(fixture("keyboard.INI")));
    EXPECT_FALSE(CKV8F6130_ISPDlg::FileExists(fixture("mouse.INI")));
}
