// Start up to the worker: the password, the device search, the device list, the image, the
// rolling code, and every way out before a run; the Test button.
#include "chip_catalogue.h"
#include "fd.h"
#include "file_rewrite.h"
#include "isp_app.h"
#include "krv_hid.h"
#include "new_file.h"
#include "private_profile.h"
#include "resource.h"
#include "rolling_code.h"
#include "run_fixture.h"
#include "sample_firmware.h"
#include "update_job.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTreeWidget>

#include <cerrno>
#include <chrono>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

using Mode = sim::DeviceMode;

// Each chip string in these cases, this one included, ends in a space, and the chip list's
// m_strChip is set to the exact text.
const QString kKv8Chip = QStringLiteral("KV8F6131 ");
// Caption that every refusal box below is expected to carry, except the first of the two password
// boxes.
const QString kError = QStringLiteral("Error");

// Gives an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one; the INI tests use it to compare a file's bytes before and after Start.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fixture for Start: RunFixture's window, simulated backend, prompt recorder and clock, plus two
// helpers that the refusal tests share.
class StartTest : public RunFixture {
protected:
    // A kind-0 file loaded through the window and one device for it.
    sim::SimDevice& loadedKv8Device()
    {
        // The device is added before Load File, and the helper expects the loaded flag to be set
        // once the file is in.
        sim::SimDevice& device = addDevice(0);
        loadFile(kKv8Chip, writeFirmware(0));
        EXPECT_TRUE(dlg().m_byUiState & UIS_FIRMWARE_LOADED);
        return device;
    }

    // Expects a refused Start: the boxes, nothing started, the window as it was.
    void expectRefused(const std::vector<QString>& texts, uint8_t uiState)
    {
        // Compared in order and whole, so an extra or missing box fails the check.
        EXPECT_EQ(boxTexts(), texts);
        EXPECT_FALSE(dlg().m_bBusy);
        // No log line means the run never logged its start message.
        EXPECT_TRUE(logLines().isEmpty());
        // Refusals here leave the UI state byte exactly as the caller captured it; tests whose
        // refusal resets it pass UIS_INITIAL instead.
        EXPECT_EQ(dlg().m_byUiState, uiState);
        // Checks every device in the backend, not only the one a test added, so none of them was
        // sent to its boot code.
        for (int i = 0; i < backend.deviceCount(); ++i)
            EXPECT_EQ(backend.device(i).bootJumps(), 0);
    }
};

// Each malformed password gives two boxes: the specific one, then "Wrong Password Format!!". The
// stored password bytes stay as they were, and neither the search's wait nor any device open
// happens.
TEST_F(StartTest, PasswordRefusalsComeInPairsAndSearchNothing)
{
    struct Case {
        const char* chip;
        const char* password;
        const char* message;
    };
    // A blank, a seven-character entry, a letter and a leading space each fail a different check;
    // the last two rows show that the 32-bit names go through the same checks.
    const Case cases[] = {
        {"KV8F6131 ", "", "Password should be entered!!"},
        {"KV8F6131 ", "1234567", "Password should be 8 characters!!"},
        {"KV8F6131 ", "123a5678", "Only 0 ~ 9 can be filled!!"},
        {"KV8F6131 ", " 2345678", "Only 0 ~ 9 can be filled!!"},
        // The 32-bit chips take no password, but it is checked all the same.
        {"KV32F73x ", "1234567", "Password should be 8 characters!!"},
        {"KV32F73x ", "1234567-", "Only 0 ~ 9 can be filled!!"},
    };
    // A device is present so that a search, had one run, would open it; openCount staying 0 proves
    // that none did.
    sim::SimDevice& device = addDevice(0);
    // Captured once, because every case must leave the state unchanged.
    const uint8_t state = dlg().m_byUiState;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << "\"" << c.password << "\"");
        prompts.boxes.clear();
        clock.clearWaits();
        // Every nibble of this marker is above 9, so no accepted eight-digit entry could pack to
        // it; finding it intact proves that the refusal wrote nothing to m_byPassword.
        const uint8_t before[4] = {0xAB, 0xCD, 0xEF, 0x01};
        std::copy(std::begin(before), std::end(before), dlg().m_byPassword);
        dlg().m_dlgChipList.m_strChip = QString::fromLatin1(c.chip);
        dlg().m_edtPassword.setText(QString::fromLatin1(c.password));

        QTest::mouseClick(&dlg().m_btnStart, Qt::LeftButton);

        // Both boxes are expected in this order for every case, including the 32-bit rows.
        expectRefused({QString::fromLatin1(c.message), QStringLiteral("Wrong Password Format!!")}, state);
        ASSERT_EQ(prompts.boxes.size(), 2u);
        // The first box carries the application name as its caption; the second is an "Error" box
        // owned by the window.
        EXPECT_EQ(prompts.boxes[0].caption, CKV8F6130_ISPApp::ApplicationName());
        EXPECT_EQ(prompts.boxes[1].caption, kError);
        EXPECT_EQ(prompts.boxes[1].owner, &dlg());
        EXPECT_EQ(std::vector<uint8_t>(std::begin(dlg().m_byPassword), std::end(dlg().m_byPassword)),
                  std::vector<uint8_t>(std::begin(before), std::end(before)));
        EXPECT_TRUE(clock.waits().empty());  // refused before the search's wait
        EXPECT_EQ(device.openCount(), 0);
    }
}

// With a device present under IDs that match nothing, Start runs the search, finds nothing, and
// resets the window to UIS_INITIAL for any chip name, known or not.
TEST_F(StartTest, NoDeviceFoundLeavesTheSearchState)
{
    struct Case {
        const char* chip;
        int reportLength;  // accepted by the search, report ID included
    };
    // The 8-bit name and the unknown name both leave a report length of 9; the two other known
    // names leave 65.
    const Case cases[] = {{"KV8F6131 ", 9}, {"KV8F61R48B ", 65}, {"KV32F73x ", 65}, {"NOT A CHIP ", 9}};
    // A device is there, but under neither the edits' IDs nor an ISP-mode ID.
    sim::SimDevice& stranger = backend.addDevice(0);
    // Only the product ID differs from the 0x7A3D/0x8789 pair that the other tests' devices use to
    // be found.
    stranger.setUserIds(0x7A3D, 0x7903);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        prompts.boxes.clear();
        clock.clearWaits();
        dlg().m_dlgChipList.m_strChip = QString::fromLatin1(c.chip);
        dlg().m_edtPassword.setText(QStringLiteral("90817263"));
        // Set beforehand so that the test can show the search clears it.
        dlg().m_bFoundInIspMode = 1;

        QTest::mouseClick(&dlg().m_btnStart, Qt::LeftButton);

        // Unlike the password refusals, this one resets the UI state to UIS_INITIAL instead of
        // leaving it as it was.
        expectRefused({QStringLiteral("Can't Find USB HID Device!!")}, UIS_INITIAL);
        EXPECT_EQ(prompts.boxes.at(0).caption, kError);
        // The eight digits are packed two per byte, high nibble first: "90817263" gives 0x90 0x81
        // 0x72 0x63. The password is therefore stored before the search fails.
        const uint8_t packed[4] = {0x90, 0x81, 0x72, 0x63};
        EXPECT_EQ(std::vector<uint8_t>(std::begin(dlg().m_byPassword), std::end(dlg().m_byPassword)),
                  std::vector<uint8_t>(std::begin(packed), std::end(packed)));
        EXPECT_EQ(g_nReportLength, c.reportLength);
        EXPECT_EQ(KRV_Get_DeviceNum(), 0);
        // The chip list's name is copied to m_strChipName even though no device is found.
        EXPECT_EQ(dlg().m_strChipName, QString::fromLatin1(c.chip));
        EXPECT_FALSE(dlg().m_bFoundInIspMode);
        // A single wait of 200 belongs to the first search; a second search would add another.
        EXPECT_EQ(clock.waits(), (std::vector<uint32_t>{200}));
    }
}

// A device left in its boot code is found by the second search, gets the image and ends back in
// user mode, with the start and success lines logged.
TEST_F(StartTest, DeviceInItsBootCodeIsFoundBySecondSearch)
{
    sim::SimDevice& device = addDevice(0, Mode::Boot);
    loadFile(kKv8Chip, writeFirmware(0));
    pressStart();
    EXPECT_TRUE(dlg().m_bFoundInIspMode);
    EXPECT_EQ(logLines(), (QStringList{dlg().m_strStartMsg, dlg().m_strSuccessMsg}));
    EXPECT_TRUE(flashHolds(device, image));
    EXPECT_EQ(device.mode(), Mode::User);
}

// With no file loaded, a device in its boot code is missed: the first search opens it once while
// enumerating, and no second search follows.
TEST_F(StartTest, WithoutAChosenModelThereIsNoSecondSearch)
{
    sim::SimDevice& device = addDevice(0, Mode::Boot);
    QTest::mouseClick(&dlg().m_btnStart, Qt::LeftButton);
    expectRefused({QStringLiteral("Can't Find USB HID Device!!")}, UIS_INITIAL);
    EXPECT_EQ(device.openCount(), 1);  // by the first search's enumeration only
}

TEST_F(StartTest, DeviceListChoosesTheDevices)
{
    // AsOpened keeps both rows ticked; Enter and Cancel close the list without the OK button.
    enum class Answer { AsOpened, UntickFirst, UntickAll, Enter, Cancel };
    struct Case {
        const char* name;
        Answer answer;
        bool runs;
        bool first, second;  // devices updated
        bool success;
    };
    // Enter behaves like unticking both rows: the run starts with a mask of 0 and logs the fail
    // message. Only Cancel stops the run before it starts.
    const Case cases[] = {
        {"all ticked", Answer::AsOpened, true, true, true, true},
        {"second only", Answer::UntickFirst, true, false, true, true},
        {"none ticked", Answer::UntickAll, true, false, false, false},
        {"closed by Enter", Answer::Enter, true, false, false, false},
        {"cancelled", Answer::Cancel, false, false, false, false},
    };
    // Loaded once; each case brings its own pair of devices through a SwappedBackend of its own.
    loadFile(kKv8Chip, writeFirmware(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwappedBackend local(*this);
        sim::SimDevice& first = local.addDevice(0);
        sim::SimDevice& second = local.addDevice(0);
        for (sim::SimDevice* device : {&first, &second}) {
            // The ID pair that the search finds; the boot area gets the image's first 16 bytes.
            device->setUserIds(0x7A3D, 0x8789);
            device->setBootArea(std::vector<uint8_t>(image.begin(), image.begin() + 16));
        }
        dlg().m_lstLog.clear();
        prompts.boxes.clear();
        clock.clearWaits();
        // Starts at -1, so the check that it equals 2 fails if the list never shows.
        int rows = -1;
        // The recorder calls this when the window opens its device list. It queues the clicks
        // through whenModal and then runs DoModal itself, so the clicks land while the list is
        // modal, and DoModal's result is what the window receives.
        prompts.deviceListAnswers.push_back([&](CDevice_List& list) {
            whenModal([&](QWidget* modal) {
                ASSERT_EQ(modal, &list);
                // Taken while the list is open, so it counts the rows the window filled in, one
                // per device found.
                rows = list.m_lstDevice.topLevelItemCount();
                if (c.answer == Answer::UntickFirst || c.answer == Answer::UntickAll)
                    list.m_lstDevice.topLevelItem(0)->setCheckState(0, Qt::Unchecked);
                if (c.answer == Answer::UntickAll)
                    list.m_lstDevice.topLevelItem(1)->setCheckState(0, Qt::Unchecked);
                if (c.answer == Answer::Enter)
                    QTest::keyClick(&list, Qt::Key_Return);
                else if (c.answer == Answer::Cancel)
                    QTest::mouseClick(&list.m_btnCancel, Qt::LeftButton);
                else
                    QTest::mouseClick(&list.m_btnOk, Qt::LeftButton);
            });
            return list.DoModal();
        });

        pressStart();

        EXPECT_EQ(rows, 2);
        EXPECT_TRUE(prompts.boxes.empty());
        EXPECT_EQ(first.bootJumps(), c.first ? 1 : 0);
        EXPECT_EQ(second.bootJumps(), c.second ? 1 : 0);
        if (c.first) {
            EXPECT_TRUE(flashHolds(first, image));
        }
        if (c.second) {
            EXPECT_TRUE(flashHolds(second, image));
        }
        // A cancelled list leaves only the search's wait of 200; no second wait and no log line
        // follow.
        if (!c.runs) {
            EXPECT_TRUE(logLines().isEmpty());
            EXPECT_EQ(clock.waits(), (std::vector<uint32_t>{200}));
        } else {
            EXPECT_EQ(logLines(),
                      (QStringList{dlg().m_strStartMsg, c.success ? dlg().m_strSuccessMsg : dlg().m_strFailMsg}));
            // The second wait, 250, comes after the search's 200 whenever the run starts.
            EXPECT_EQ(clock.waits().at(1), 250u);
            // Bit 0 is the first device and bit 1 the second: "second only" gives 2, "all ticked"
            // gives 3, and unticking both or pressing Enter gives 0.
            EXPECT_EQ(g_UpdateJob.DeviceMask, (c.first ? 1 : 0) | (c.second ? 2 : 0));
        }
        EXPECT_FALSE(dlg().m_bBusy);
    }
}

// Start reads the KV8 file again from m_strFilePath. When that read fails, for any of these
// reasons, Start refuses after its search, clears the loaded flag and leaves the image length
// alone.
TEST_F(StartTest, Kv8FileThatCannotBeReadAgain)
{
    enum class Damage { Removed, Directory, NoneAfterFailedHeader, Empty };
    struct Case {
        const char* name;
        Damage damage;
    };
    const Case cases[] = {
        {"removed after Load File", Damage::Removed},
        {"a folder in its place", Damage::Directory},
        {"None after a failed header test", Damage::NoneAfterFailedHeader},
        {"no file ever chosen", Damage::Empty},
    };
    sim::SimDevice& device = addDevice(0);
    // Saved because one case changes the working folder; it is put back right after the click,
    // before any ASSERT could leave the test with the wrong folder.
    const QString cwd = QDir::currentPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFirmware(0);
        prompts.boxes.clear();
        switch (c.damage) {
        case Damage::Removed:
            loadFile(kKv8Chip, path);
            ASSERT_TRUE(QFile::remove(path));
            break;
        case Damage::Directory:
            loadFile(kKv8Chip, path);
            ASSERT_TRUE(QFile::remove(path));
            // A folder now stands under the name app.KV8 in the test folder, so opening that path
            // for reading fails.
            ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("app.KV8")));
            break;
        case Damage::NoneAfterFailedHeader:
            // A good file named None in the working folder must not stand in for it.
            ASSERT_TRUE(QFile::copy(path, dir.filePath(QStringLiteral("None"))));
            ASSERT_TRUE(QDir::setCurrent(dir.path()));
            // A KV8F6131 file loaded as KV8F6150 fails the header test, and m_strFilePath becomes
            // the literal "None". The chip and the loaded flag are then forced back, so that Start
            // reaches its reread with "None" as the path.
            loadFile(QStringLiteral("KV8F6150 "), path);
            ASSERT_EQ(dlg().m_strFilePath, QStringLiteral("None"));
            dlg().m_dlgChipList.m_strChip = kKv8Chip;
            dlg().m_byUiState |= UIS_FIRMWARE_LOADED;
            break;
        case Damage::Empty:
            dlg().m_dlgChipList.m_strChip = kKv8Chip;
            // An empty path with the flag forced on stands for a window in which no file was ever
            // chosen.
            dlg().m_strFilePath.clear();
            dlg().m_byUiState |= UIS_FIRMWARE_LOADED;
            break;
        }
        const std::vector<QString> boxesBefore = boxTexts();
        prompts.boxes.clear();
        // Set to a marker so the test can show that the failed reread keeps the old length.
        dlg().m_nImageLength = 1234;

        QTest::mouseClick(&dlg().m_btnStart, Qt::LeftButton);

        ASSERT_TRUE(QDir::setCurrent(cwd));
        // Every case, including the two whose flag was forced on, ends at UIS_INITIAL with the
        // loaded bit clear.
        expectRefused({QStringLiteral("Load KV8 File Failed!!")}, uint8_t(UIS_INITIAL));
        EXPECT_EQ(prompts.boxes.at(0).caption, kError);
        EXPECT_FALSE(dlg().m_byUiState & UIS_FIRMWARE_LOADED);
        EXPECT_EQ(dlg().m_nImageLength, 1234);
        EXPECT_GE(KRV_Get_DeviceNum(), 1);  // the search ran first
        EXPECT_EQ(device.bootJumps(), 0);
        // Clean-up for the Directory and None cases; both calls do nothing when the entry is not
        // there.
        QDir(dir.path()).rmdir(QStringLiteral("app.KV8"));
        QFile::remove(dir.filePath(QStringLiteral("None")));
    }
}

TEST_F(StartTest, ThirtyTwoBitChipWithoutALoadedImageIsNotProgrammed)
{
    // A device of kind 9 stands ready, so the refusal comes from the missing image rather than
    // from the search.
    sim::SimDevice& device = addDevice(9);
    // The chip list picked a 32-bit model, but its HEX/BIN dialog was cancelled.
    loadFile(QStringLiteral("KV32F73x "), QString());
    ASSERT_FALSE(dlg().m_byUiState & UIS_FIRMWARE_LOADED);
    prompts.boxes.clear();

    QTest::mouseClick(&dlg().m_btnStart, Qt::LeftButton);

    // The expected state is UIS_INITIAL with the loaded bit masked out.
    expectRefused({QStringLiteral("No firmware image is loaded!!")}, uint8_t(UIS_INITIAL & ~UIS_FIRMWARE_LOADED));
    EXPECT_EQ(prompts.boxes.at(0).caption, kError);
    // No chip erase was sent to the device.
    EXPECT_EQ(device.chipErases(), 0);
}

// The VID and PID edits are read as hex up to the first non-hex character, in either case. "7Az"
// gives 0x7A; "zz" and an empty edit give 0, which matches no device here.
TEST_F(StartTest, IdEditsAreReadAsTheirLeadingHexDigits)
{
    struct Case {
        const char* vid;
        const char* pid;
        uint16_t deviceVid, devicePid;
        bool found;
    };
    const Case cases[] = {
        {"7Az", "8789", 0x007A, 0x8789, true},   // stops at the first non-digit
        {"7a3d", "8789", 0x7A3D, 0x8789, true},  // either case
        {"zz", "8789", 0x7A3D, 0x8789, false},   // no digit: 0
        {"", "", 0x7A3D, 0x8789, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vid << ":" << c.pid);
        SwappedBackend local(*this);
        sim::SimDevice& device = local.addDevice(0);
        device.setUserIds(c.deviceVid, c.devicePid);
        const QString path = writeFirmware(0);
        device.setBootArea(std::vector<uint8_t>(image.begin(), image.begin() + 16));
        // The file is marked loaded under the KV8 name without going through the chip list.
        setLoaded(kKv8Chip, path);
        dlg().m_edtVid.setText(QString::fromLatin1(c.vid));
        dlg().m_edtPid.setText(QString::fromLatin1(c.pid));
        dlg().m_lstLog.clear();
        prompts.boxes.clear();

        pressStart();

        if (c.found) {
            EXPECT_TRUE(prompts.boxes.empty());
            // The IDs that the run used are the parsed values, for example 0x007A from "7Az".
            EXPECT_EQ(logLines().last(), dlg().m_strSuccessMsg);
            EXPECT_EQ(g_UpdateJob.Vid, c.deviceVid);
            EXPECT_EQ(g_UpdateJob.Pid, c.devicePid);
        } else {
            EXPECT_EQ(boxTexts(), (std::vector<QString>{QStringLiteral("Can't Find USB HID Device!!")}));
            EXPECT_TRUE(logLines().isEmpty());
        }
        EXPECT_FALSE(dlg().m_bBusy);
    }
}

// Each row puts the rolling-code word, or its Count's width, outside what the image or the Count
// can hold. Start then refuses with one box, leaves the image buffers untouched, and keeps Count
// as it was.
TEST_F(StartTest, RollingCodeSettingsOutsideTheImageStopStart)
{
    struct Case {
        const char* chip;
        const char* address;
        const char* wordLength;
        const char* message = nullptr;  // the box's text, where a row shows it; %1: the INI path
    };
    // Rows without a message only need a non-empty box. " 0x10 " shows that Word_Length is parsed
    // as hex after spaces are trimmed: 16 words × 4 digits gives 64, which is over the limit of
    // 16.
    const Case cases[] = {
        {"KV8F6131 ", "0x41FF", "2"},  // the second word lies past the 8-bit image
        {"KV8F6131 ", "-1", "1"},
        {"KV8F6131 ", "0", "5"},       // 20 digits: more than Count holds
        {"KV32F73x ", "0x7FFF", "1"},  // a 32-bit word past the 32-bit image
        {"KV32F73x ", "0", "3"},
        // Integers are read whole or not at all: none wraps into the image.
        {"KV8F6131 ", "2147483647", "1",
         "Rolling code settings refused: Address in %1 is 0x7FFFFFFF, which with Word_Length 1 lies outside the "
         "firmware image of 0x8400 bytes."},
        {"KV8F6131 ", "0x5000", "1",
         "Rolling code settings refused: Address in %1 is 0x5000, which with Word_Length 1 lies outside the firmware "
         "image of 0x8400 bytes."},
        {"KV8F6131 ", "2147483648", "1",
         "Rolling code settings refused: Address in %1 holds \"2147483648\", which is out of range."},
        {"KV8F6131 ", "4294967297", "1",
         "Rolling code settings refused: Address in %1 holds \"4294967297\", which is out of range."},
        {"KV8F6131 ", "0", "4294967297",
         "Rolling code settings refused: Word_Length in %1 holds \"4294967297\", which is out of range."},
        {"KV32F73x ", "-1", "1",
         "Rolling code settings refused: Address in %1 is 0xFFFFFFFF, which with Word_Length 1 lies outside the "
         "firmware image of 0x10000 bytes."},
        {"KV8F6131 ", "0", " 0x10 ",
         "Rolling code settings refused: Word_Length in %1 is 16, which needs 64 hex digits, but the rolling code "
         "holds at most 16."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << c.address << " x " << c.wordLength);
        SwappedBackend local(*this);
        // The device, the firmware file and the digit width below all follow the kind looked up
        // from the row's chip name.
        const int kind = LookupChipKind(QString::fromLatin1(c.chip));
        sim::SimDevice& device = local.addDevice(kind);
        device.setUserIds(0x7A3D, 0x8789);
        const QString path = writeFirmware(kind);
        // For 32-bit kinds the image is also copied into g_byKV32Image, so the check at the end
        // can show that a refusal injected nothing there.
        if (IsKv32Kind(kind))
            std::copy(image.begin(), image.end(), g_byKV32Image);
        setLoaded(QString::fromLatin1(c.chip), path);
        // A Count of its Word_Length's digits, where it has a number of them: only where it lies counts.
        const int64_t digits = int64_t(ProfileIntFromText(QString::fromLatin1(c.wordLength), 0)) * (IsKv32Kind(kind) ? 8 : 4);
        const QString count = digits >= 1 && digits <= kRollingCodeMaxDigits
                                  ? QString(qsizetype(digits - 1), u'0') + QLatin1Char('1')
                                  : QStringLiteral("00000000000000000001");
        // The arguments are, in order: the firmware path, Address, Word_Length, Count, and a Step
        // of 1.
        const QString ini = writeRollingIni(path, QString::fromLatin1(c.address), QString::fromLatin1(c.wordLength),
                                            count, QStringLiteral("1"));
        // A snapshot of the whole 32-bit buffer, taken after the image was copied in.
        const std::vector<uint8_t> kv32Before(g_byKV32Image, g_byKV32Image + KV32_IMAGE_SIZE);
        const uint8_t state = dlg().m_byUiState;
        dlg().m_lstLog.clear();
        prompts.boxes.clear();

        QTest::mouseClick(&dlg().m_btnStart, Qt::LeftButton);

        ASSERT_EQ(prompts.boxes.size(), 1u);
        EXPECT_EQ(prompts.boxes[0].caption, kError);
        EXPECT_FALSE(prompts.boxes[0].text.isEmpty());
        if (c.message) {
            EXPECT_EQ(prompts.boxes[0].text, QString::fromLatin1(c.message).arg(ini));
        }
        // The box list is passed in as its own expectation, so this call checks only the rest: not
        // busy, no log, same state and no boot jumps.
        expectRefused(boxTexts(), state);
        // Load File stays usable after the refusal.
        EXPECT_TRUE(dlg().m_btnLoadFile.isEnabled());
        EXPECT_EQ(device.bootJumps(), 0);
        if (IsKv32Kind(kind)) {
            EXPECT_EQ(std::vector<uint8_t>(g_byKV32Image, g_byKV32Image + KV32_IMAGE_SIZE), kv32Before);
        } else {  // read from the file again, nothing injected
            EXPECT_EQ(std::vector<uint8_t>(g_byKV8Image, g_byKV8Image + image.size()), image);
        }
        // Count in the INI is still exactly the value that was written.
        EXPECT_EQ(GetPrivateProfileString(QStringLiteral("Rolling Code"), QStringLiteral("Count"), QString(), 260, ini),
                  count);
    }
}

// An INI file over PrivateProfile::kMaxFileBytes is refused by name before any device is touched.
TEST_F(StartTest, ASettingsFileTooLargeToReadStopsStart)
{
    sim::SimDevice& device = loadedKv8Device();
    const QString ini = writeRollingIni(dlg().m_strFilePath, QStringLiteral("0x10"), QStringLiteral("1"),
                                        QStringLiteral("0001"), QStringLiteral("0001"));
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::Append));
    // The comment line alone is kMaxFileBytes long plus its ';', so the file, with its settings
    // before it, is over the limit.
    file.write(";" + QByteArray(PrivateProfile::kMaxFileBytes, 'x'));
    file.close();
    const uint8_t state = dlg().m_byUiState;

    QTest::mouseClick(&dlg().m_btnStart, Qt::LeftButton);

    expectRefused({QStringLiteral("Rolling code settings refused: the settings file %1 is too large").arg(ini)}, state);
    EXPECT_EQ(prompts.boxes.at(0).caption, kError);
    EXPECT_EQ(device.bootJumps(), 0);
}

// A settings file that is there but cannot be used must not pass for a missing one: the run would
// go ahead without its code and only say so afterwards. Nor may a run program a code that it could
// not advance after: the next run would program it again. Each stops Start before any device, with
// the INI file named, and leaves it as it was.
TEST_F(StartTest, ASettingsFileThatCannotBeUsedStopsStartBeforeAnyDevice)
{
    Fd holder;  // a description of the INI file of its own, holding its lock
    // Swaps in a lock call that fails with ENOLCK; it is reset to nullptr after every click.
    const auto failLocks = [] {
        RewritableFile::setLockCall([](int, int) {
            errno = ENOLCK;
            return -1;
        });
    };
    // Rewrites only Count in the Rolling Code section.
    const auto setCount = [](const QString& ini, const char16_t* count) {
        WritePrivateProfileString(u"Rolling Code", u"Count", QStringView(count), ini);
    };
    // Each spoil runs after a valid INI (Address 0x10, Word_Length 1, Count 0001, Step 0001) is
    // written beside the loaded file.
    const struct {
        const char* name;
        std::function<void(const QString& ini)> spoil;
        const char* refusal;               // the end of the box's text (UTF-8); %1: the INI path
        const char* countAfter = nullptr;  // nullptr: the file as it was
    } cases[] = {
        {"a folder in its place",
         [](const QString& ini) { QFile::remove(ini), QDir().mkdir(ini); }, "open %1: Is a directory"},
        {"a FIFO in its place",
         [](const QString& ini) { QFile::remove(ini), ::mkfifo(QFile::encodeName(ini).constData(), 0600); },
         "open %1: Not a regular file"},
        {"a Count that is not ASCII", [&](const QString& ini) { setCount(ini, u"000\u00e9"); },
         "Count in %1 holds \"000\u00e9\", a character of which is not ASCII."},
        {"gone since Load File", [](const QString& ini) { QFile::remove(ini); }, "open %1: No such file or directory"},
        {"a lock held elsewhere",
         [&](const QString& ini) {
             // The holder opens the file itself and takes an exclusive flock. Start's lock attempt
             // then gives up after the 20 ms wait set below, and holder.reset() releases the lock
             // after the click.
             holder = Fd(::open(QFile::encodeName(ini).constData(), O_RDONLY | O_CLOEXEC));
             ::flock(holder.get(), LOCK_EX);
         },
         "lock %1: another process keeps it locked"},
        {"a lock call that fails otherwise", [&](const QString&) { failLocks(); }, "lock %1: No locks available"},
        {"read-only", [](const QString& ini) { ::chmod(QFile::encodeName(ini).constData(), 0444); },
         "write %1: the file is read-only"},
        {"no Word_Length",
         [](const QString& ini) { WritePrivateProfileString(u"Rolling Code", u"Word_Length", u"", ini); },
         "Word_Length in %1 is 0, but a Word_Length is 1 or more."},
        {"a section name mistyped",
         [](const QString& ini) {
             // The whole file is replaced, so a [Rolling Code] section no longer exists.
             QFile file(ini);
             file.open(QIODevice::WriteOnly);
             file.write("[Rolling Cod]\r\nAddress=0x10\r\nWord_Length=1\r\nCount=0001\r\nStep=0001\r\n");
         },
         "%1 has no [Rolling Code] section."},
        {"a Count that is used up", [&](const QString& ini) { setCount(ini, u"FFFF"); },
         "the rolling code in %1 is used up: Count FFFF and Step 0001 do not add up within 4 hex digits."},
        // Hand-edited forms that the injection and the advance would read as two different codes.
        {"a Count longer than its digits", [&](const QString& ini) { setCount(ini, u"000FE"); },
         "Count in %1 holds \"000FE\", but a Count is 1 to 4 hex digits."},
        {"a Count with a comment", [&](const QString& ini) { setCount(ini, u"00FE ; next"); },
         "Count in %1 holds \"00FE ; next\", but a Count is 1 to 4 hex digits."},
        {"a Count in C's form", [&](const QString& ini) { setCount(ini, u"0x00FE"); },
         "Count in %1 holds \"0x00FE\", but a Count is 1 to 4 hex digits."},
        // The same code for every run.
        {"a Step of 0", [](const QString& ini) { WritePrivateProfileString(u"Rolling Code", u"Step", u"0000", ini); },
         "Step in %1 holds \"0000\", but a Step is 1 to 4 hex digits, not all 0."},
        {"no Step", [](const QString& ini) { WritePrivateProfileString(u"Rolling Code", u"Step", u"", ini); },
         "Step in %1 holds \"\", but a Step is 1 to 4 hex digits, not all 0."},
        // The next Count is written before any device, or not at all.
        {"a full disk", [](const QString&) { SetWriteFault([](int) { return ENOSPC; }); },
         "the next Count cannot be written before the run: write %1: No space left on device"},
        // Written all the same: the file holds it, and the code that Start read is never given.
        {"a folder that cannot be synced", [](const QString&) { SetSyncFault([](int) { return EIO; }); },
         "the next Count was written but not synced to disk: sync the folder of %1: Input/output error. Count holds "
         "0002: the code 0001 is skipped, never given twice.",
         "0002"},
    };
    // Saved so it can be restored after each shortened click.
    const std::chrono::milliseconds wait = RewritableFile::lockWait();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SwappedBackend local(*this);
        sim::SimDevice& device = local.addDevice(0);
        device.setUserIds(0x7A3D, 0x8789);
        loadFile(kKv8Chip, writeFirmware(0));
        ASSERT_TRUE(dlg().m_byUiState & UIS_FIRMWARE_LOADED);
        const QString ini = writeRollingIni(dlg().m_strFilePath, QStringLiteral("0x10"), QStringLiteral("1"),
                                            QStringLiteral("0001"), QStringLiteral("0001"));
        c.spoil(ini);
        // For the folder and FIFO cases this stays empty, which matches readAll on a path that
        // cannot be read as a file.
        const QByteArray before = QFileInfo(ini).isFile() ? readAll(ini) : QByteArray();
        const std::vector<uint8_t> flash = device.flash();
        const uint8_t state = dlg().m_byUiState;
        prompts.boxes.clear();

        // Every hook is restored before the first ASSERT, so a failing case cannot carry a short
        // wait, a held lock or an injected fault into the next case.
        RewritableFile::setLockWait(std::chrono::milliseconds(20));
        QTest::mouseClick(&dlg().m_btnStart, Qt::LeftButton);
        RewritableFile::setLockWait(wait);
        RewritableFile::setLockCall(nullptr);
        SetWriteFault(nullptr);
        SetSyncFault(nullptr);
        holder.reset();

        ASSERT_EQ(prompts.boxes.size(), 1u);
        EXPECT_EQ(prompts.boxes[0].caption, kError);
        EXPECT_TRUE(prompts.boxes[0].text.startsWith(QLatin1String("Rolling code settings refused: ")));
        // The refusal is compared as a suffix, so the fixed "Rolling code settings refused: "
        // prefix is checked only once, above.
        EXPECT_TRUE(prompts.boxes[0].text.endsWith(QString::fromUtf8(c.refusal).arg(ini)))
            << prompts.boxes[0].text.toStdString();
        expectRefused(boxTexts(), state);
        EXPECT_EQ(device.bootJumps(), 0);
        EXPECT_EQ(device.flash(), flash);
        // Only the sync case changes the file: 0001 + 0001 = 0002 was written before the refusal.
        // A fresh session opening the file shows that Start released its lock.
        if (c.countAfter) {
            EXPECT_EQ(GetPrivateProfileString(u"Rolling Code", u"Count", QString(), 260, ini), QLatin1String(c.countAfter));
            // Let go: the next Start may hold it.
            RollingCodeSession next;
            EXPECT_TRUE(next.open(ini)) << next.settings().refusal.toStdString();
        } else {
            // Every other case leaves the INI byte for byte as the spoil left it.
            EXPECT_EQ(QFileInfo(ini).isFile() ? readAll(ini) : QByteArray(), before);
        }
        ::chmod(QFile::encodeName(ini).constData(), 0644);
        QFile::remove(ini);
        QDir().rmdir(ini);
    }
}

// A run holds its INI file from Start to its end: another Start on it meanwhile is refused. Start
// advances Count from the value it programs before the run; one that fails puts it back; either
// lets go of the file.
TEST_F(StartTest, ARunHoldsItsIniUntilItEnds)
{
    const struct {
        const char* name;
        bool fails;
    } cases[] = {{"a run that succeeds", false}, {"a run that fails", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SwappedBackend local(*this);
        const QString path = writeFirmware(0);
        sim::SimDevice& device = local.addDevice(0);
        device.setUserIds(0x7A3D, 0x8789);
        // The boot area holds the start of the image, bootAreaLength bytes of it.
        device.setBootArea(std::vector<uint8_t>(image.begin(), image.begin() + device.bootAreaLength()));
        if (c.fails)
            device.addTransferFault({sim::Match::DataReport, sim::kAnyCode, 100, 1, true});  // unplugged midway
        loadFile(kKv8Chip, path);
        const QString ini = writeRollingIni(path, QStringLiteral("0x100"), QStringLiteral("1"), QStringLiteral("0001"),
                                            QStringLiteral("0001"));
        dlg().m_lstLog.clear();
        prompts.boxes.clear();
        // Start is pressed and the run is held before it ends; clock.release() below lets it
        // finish.
        ASSERT_TRUE(startHeldAtErase());

        // The next Count is on disk before any device has the code: a run ended now by anything
        // leaves it.
        EXPECT_EQ(GetPrivateProfileString(u"Rolling Code", u"Count", QString(), 260, ini), QStringLiteral("0002"));
        const std::chrono::milliseconds wait = RewritableFile::lockWait();
        // A short wait, so that the second session's refusal comes quickly while Start holds the
        // lock.
        RewritableFile::setLockWait(std::chrono::milliseconds(20));
        RollingCodeSession other;
        EXPECT_FALSE(other.open(ini));
        RewritableFile::setLockWait(wait);
        EXPECT_EQ(other.settings().refusal, QStringLiteral("Rolling code settings refused: lock ") + ini
                                                + QStringLiteral(": another process keeps it locked"));

        // After the run ends, the lock is gone and Count is settled: 0002 after a success, put
        // back to 0001 after a failure.
        clock.release();
        ASSERT_TRUE(waitForIdle());
        EXPECT_EQ(logLines().last(), c.fails ? dlg().m_strFailMsg : dlg().m_strSuccessMsg);
        EXPECT_TRUE(prompts.boxes.empty()) << testing::PrintToString(boxTexts());
        EXPECT_TRUE(other.open(ini));
        EXPECT_EQ(other.settings().Count, c.fails ? QStringLiteral("0001") : QStringLiteral("0002"));
    }
}

// In a sticky folder that others may write, another user's INI file beside the user's firmware, or a
// second name of one, stops Start before any device, and no INI file changes; the firmware owner's is
// used.
TEST_F(StartTest, AnotherUsersIniInAStickyFolderStopsStart)
{
    // Handing files to another uid needs root, so without it the test is skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other users";
    constexpr uid_t kOtherUser = 65534;
    // Differs from the user's settings in every field, so its use anywhere would show in the flash
    // or in the file checks.
    const QByteArray planted = "[Rolling Code]\r\nAddress=0x1000\r\nWord_Length=4\r\nCount=DEADBEEFCAFEBABE\r\nStep=0\r\n";
    const QByteArray usersOwn = "[Rolling Code]\r\nAddress=0x100\r\nWord_Length=1\r\nCount=0001\r\nStep=0001\r\n";
    const QString refused = QStringLiteral("Rolling code settings refused: ");
    // 01777 is world-writable with the sticky bit; 03770 adds setgid and leaves writing to the
    // owner and the group. In the last row the firmware and its INI share one owner, so the INI is
    // used.
    const struct {
        const char* name;
        mode_t folderMode;
        uid_t firmwareOwner;
        const char* usersIni;  // the user's own INI file, if any, of the firmware's owner
        const char* otherIni;  // another user's, if any; "=" a hard link to the user's
        const char* ini;       // what Load File finds
        const char* refusal;   // %1: the INI path, %2: the folder; nullptr: used
    } cases[] = {
        {"another user's exact name", 01777, 0, "fw.ini", "fw.INI", "fw.INI",
         "open %1: another user's file in a folder that others may write is not used"},
        {"another user's case variant", 01777, 0, "fw.ini", "FW.ini", "fw.INI",
         "%2/FW.ini and %2/fw.ini differ only in letter case, so that neither is taken for %1."},
        {"another member's, in a folder that a group may write", 03770, 0, nullptr, "fw.INI", "fw.INI",
         "open %1: another user's file in a folder that others may write is not used"},
        {"another name of the user's own file", 01777, 0, "fw.ini", "=fw.INI", "fw.INI",
         "open %1: a file with more than one link in a folder that others may write is not used"},
        {"the firmware owner's", 01777, kOtherUser, "fw.INI", nullptr, "fw.INI", nullptr},
    };
    // Each case gets a numbered subfolder, so that names like fw.ini and fw.INI never meet across
    // cases.
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SwappedBackend local(*this);
        const QString folder = dir.filePath(QString::number(++row));
        ASSERT_TRUE(QDir().mkdir(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.folderMode), 0);
        const QString firmware = writeFirmware(0, QString::number(row) + QStringLiteral("/fw.KV8"));
        sim::SimDevice& device = local.addDevice(0);
        device.setUserIds(0x7A3D, 0x8789);
        device.setBootArea(std::vector<uint8_t>(image.begin(), image.begin() + device.bootAreaLength()));
        std::vector<std::pair<QString, QByteArray>> files;
        // Writes the bytes, gives the file to the given owner and records it, so that a refusal
        // can be checked for leaving every file unchanged.
        const auto put = [&](const char* name, const QByteArray& bytes, uid_t owner) {
            const QString path = folder + QLatin1Char('/') + QLatin1String(name);
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
            file.close();
            EXPECT_EQ(::chown(QFile::encodeName(path).constData(), owner, owner), 0);
            files.emplace_back(path, bytes);
            return path;
        };
        ASSERT_EQ(::chown(QFile::encodeName(firmware).constData(), c.firmwareOwner, c.firmwareOwner), 0);
        const QString users = c.usersIni ? put(c.usersIni, usersOwn, c.firmwareOwner) : QString();
        // A leading '=' means a hard link to the user's own INI under the rest of the name, not a
        // file owned by another user.
        if (c.otherIni && c.otherIni[0] == '=') {
            const QString name = folder + QLatin1Char('/') + QLatin1String(c.otherIni + 1);
            ASSERT_EQ(::link(QFile::encodeName(users).constData(), QFile::encodeName(name).constData()), 0);
        } else if (c.otherIni) {
            put(c.otherIni, planted, kOtherUser);
        }
        loadFile(kKv8Chip, firmware);
        ASSERT_TRUE(dlg().m_byUiState & UIS_FIRMWARE_LOADED);
        const QString ini = folder + QLatin1Char('/') + QLatin1String(c.ini);
        // Load File must have found the INI at the row's expected name, in this folder.
        ASSERT_EQ(dlg().m_strIniPath, ini);
        ASSERT_TRUE(dlg().m_chkRollingCode.isEnabled());
        dlg().m_chkRollingCode.setChecked(true);
        const uint8_t state = dlg().m_byUiState;
        dlg().m_lstLog.clear();
        prompts.boxes.clear();

        if (!c.refusal) {
            pressStart();
            EXPECT_EQ(logLines().last(), dlg().m_strSuccessMsg);
            EXPECT_TRUE(prompts.boxes.empty()) << testing::PrintToString(boxTexts());
            // Address 0x100 lands at flash byte 0x200, and Count 0001 is stored low byte first as
            // 01 00.
            EXPECT_EQ(device.flash(0x200, 2), (std::vector<uint8_t>{0x01, 0x00}));
            QFile advanced(users);
            ASSERT_TRUE(advanced.open(QIODevice::ReadOnly));
            const QByteArray after = advanced.readAll();
            // The Count was advanced in the user's file, the one the run used.
            EXPECT_TRUE(after.contains("\r\nCount=0002\r\n")) << after.toStdString();
            continue;
        }
        QTest::mouseClick(&dlg().m_btnStart, Qt::LeftButton);
        // %1 is the INI path and %2 the case's folder.
        expectRefused({refused + QString::fromLatin1(c.refusal).arg(ini, folder)}, state);
        EXPECT_EQ(device.bootJumps(), 0);
        for (const auto& [path, bytes] : files) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), bytes) << path.toStdString();
        }
    }
}

// Beside another user's firmware, in her folder, a second name of root's own INI file is hers to
// use only as far as she may use that file herself: root's private Count stops Start, in a box naming
// the INI file, and nothing changes; a file she may read and write is used.
TEST_F(StartTest, AHardLinkThatAnotherUserCouldHaveMadeIsUsedOnlyAsFarAsSheMayUseTheFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other users";
    constexpr uid_t kHer = 65534;
    const QByteArray settings = "[Rolling Code]\r\nAddress=0x100\r\nWord_Length=1\r\nCount=0001\r\nStep=0001\r\n";
    const QString mine = dir.filePath(QStringLiteral("mine"));
    const QString hers = dir.filePath(QStringLiteral("hers"));
    ASSERT_TRUE(QDir().mkdir(mine) && QDir().mkdir(hers));
    // Only root can enter the folder holding the original file.
    ASSERT_EQ(::chmod(QFile::encodeName(mine).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(hers).constData(), kHer, kHer), 0);
    const QString serial = mine + QStringLiteral("/serial.INI");
    {
        QFile file(serial);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(settings) == settings.size());
    }
    // The original is root's alone to read and write.
    ASSERT_EQ(::chmod(QFile::encodeName(serial).constData(), 0600), 0);
    const QString firmware = writeFirmware(0, QStringLiteral("hers/fw.KV8"));
    ASSERT_EQ(::chown(QFile::encodeName(firmware).constData(), kHer, kHer), 0);
    const QString ini = hers + QStringLiteral("/fw.INI");
    // The second name sits in her folder under the name that Load File looks for beside fw.KV8.
    ASSERT_EQ(::link(QFile::encodeName(serial).constData(), QFile::encodeName(ini).constData()), 0);
    sim::SimDevice& device = addDevice(0);
    device.setUserIds(0x7A3D, 0x8789);
    loadFile(kKv8Chip, firmware);
    ASSERT_EQ(dlg().m_strIniPath, ini);
    ASSERT_TRUE(dlg().m_chkRollingCode.isEnabled());
    dlg().m_chkRollingCode.setChecked(true);
    const uint8_t state = dlg().m_byUiState;
    prompts.boxes.clear();

    QTest::mouseClick(&dlg().m_btnStart, Qt::LeftButton);
    expectRefused({QStringLiteral("Rolling code settings refused: open ") + ini
                   + QStringLiteral(": a file with more than one link in a folder that others may write is not used")},
                  state);
    // The refusal changed nothing in the original, which is read through its own path.
    EXPECT_EQ(readAll(serial), settings);

    // Now that anyone may read and write the file, the link is used: the word lands at 0x200 and
    // Count advances to 0002 in the original.
    ASSERT_EQ(::chmod(QFile::encodeName(serial).constData(), 0666), 0);
    prompts.boxes.clear();
    pressStart();
    EXPECT_EQ(logLines().last(), dlg().m_strSuccessMsg);
    EXPECT_TRUE(prompts.boxes.empty()) << testing::PrintToString(boxTexts());
    EXPECT_EQ(device.flash(0x200, 2), (std::vector<uint8_t>{0x01, 0x00}));
    EXPECT_TRUE(readAll(serial).contains("\r\nCount=0002\r\n")) << readAll(serial).toStdString();
}

// In built-in mode the run takes the image already in memory and the model from m_strChipName,
// whatever the chip list or the file path holds.
TEST_F(StartTest, BuiltInModeRunsTheImageInMemoryUnderTheBuiltInModel)
{
    // Covers kinds 0, 12 and 10; for each, the image goes into whichever global buffer IsKv32Kind
    // picks.
    for (const int kind : {0, 12, 10}) {
        SCOPED_TRACE(kind);
        SwappedBackend local(*this);
        sim::SimDevice& device = local.addDevice(kind);
        device.setUserIds(0x7A3D, 0x8789);
        writeFirmware(kind);
        device.setBootArea(std::vector<uint8_t>(image.begin(), image.begin() + device.bootAreaLength()));
        std::copy(image.begin(), image.end(), IsKv32Kind(kind) ? g_byKV32Image : g_byKV8Image);
        dlg().m_bBuiltInFirmware = 1;
        const QString model = sample::chipName(kind);
        dlg().m_strChipName = model;
        dlg().m_dlgChipList.m_strChip = QStringLiteral("KV8F6150 ");  // not this run's
        dlg().m_strFilePath.clear();
        // The 8-bit kinds leave the rolling-code flag alone in built-in mode; the 32-bit ones take the box.
        dlg().m_chkRollingCode.setChecked(false);
        // Set to a marker: 8-bit kinds must leave it at 7, while 32-bit kinds take the unchecked
        // box and end at 0.
        dlg().m_bRollingEnabled = 7;
        dlg().m_strIniPath = dir.filePath(QStringLiteral("builtin.INI"));
        prompts.boxes.clear();

        pressStart();

        EXPECT_TRUE(prompts.boxes.empty()) << testing::PrintToString(boxTexts());
        EXPECT_EQ(logLines().last(), dlg().m_strSuccessMsg);
        EXPECT_TRUE(flashHolds(device, image));
        EXPECT_EQ(g_UpdateJob.Kind, kind);
        EXPECT_EQ(dlg().m_strChipName, model);
        EXPECT_EQ(dlg().m_bRollingEnabled, IsKv32Kind(kind) ? 0 : 7);
    }
}

// The window with a worker that cannot be started.
class NoThreadDialog : public CKV8F6130_ISPDlg {
protected:
    // Makes the worker fail to start, so that Start's path for that failure is taken.
    bool startUpdateThread() override { return false; }
};

class NoThreadTest : public StartTest {
protected:
    // The window is replaced before any test runs, so the inherited helpers act on the one whose
    // worker cannot start.
    NoThreadTest() { setDialog(std::make_unique<NoThreadDialog>()); }
};

TEST_F(NoThreadTest, AWorkerThatCannotStartGivesTheWindowBack)
{
    sim::SimDevice& device = loadedKv8Device();
    // An INI is present so the test can show that the lock is released and Count is not advanced
    // when the worker fails to start.
    const QString ini = writeRollingIni(dlg().m_strFilePath, QStringLiteral("0x100"), QStringLiteral("1"),
                                        QStringLiteral("0001"), QStringLiteral("0001"));
    const uint8_t state = dlg().m_byUiState;
    QTest::mouseClick(&dlg().m_btnStart, Qt::LeftButton);
    EXPECT_FALSE(dlg().m_bBusy);
    EXPECT_EQ(boxTexts(), (std::vector<QString>{QStringLiteral("Can't Start Update Thread!!")}));
    EXPECT_EQ(prompts.boxes.at(0).caption, kError);
    EXPECT_EQ(dlg().m_byUiState, state);
    EXPECT_TRUE(dlg().m_btnLoadFile.isEnabled());
    // The start line is logged before the thread is tried, and the fail line follows it.
    EXPECT_EQ(logLines(), (QStringList{dlg().m_strStartMsg, dlg().m_strFailMsg}));
    EXPECT_EQ(device.bootJumps(), 0);
    // The INI file is let go, not advanced.
    RollingCodeSession other;
    EXPECT_TRUE(other.open(ini)) << other.settings().refusal.toStdString();
    EXPECT_EQ(other.settings().Count, QStringLiteral("0001"));
    // The window closes again.
    dlg().close();
    EXPECT_FALSE(dlg().isVisible());
}

// The Test button shows a box only when no device is found. It finds a device in user mode under
// the edits' IDs, or one in its boot code under the ISP-mode IDs of the current chip name.
TEST_F(StartTest, TestButtonReportsOnlyAMissingDevice)
{
    dlg().m_btnTest.click();
    EXPECT_EQ(boxTexts(), (std::vector<QString>{QStringLiteral("Can't Find USB HID Device!!")}));
    EXPECT_EQ(prompts.boxes.at(0).caption, kError);
    EXPECT_EQ(prompts.boxes.at(0).owner, &dlg());

    prompts.boxes.clear();
    // With a device present the button stays silent, finds one device, and clears the ISP-mode
    // flag.
    addDevice(0);
    dlg().m_btnTest.click();
    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_EQ(KRV_Get_DeviceNum(), 1);
    EXPECT_FALSE(dlg().m_bFoundInIspMode);

    // A device in its boot code, under the ISP-mode IDs of the chip name in effect.
    SwappedBackend local(*this);
    // A kind-3 device in its boot code; the chip name is set without a trailing space.
    local.addDevice(3, Mode::Boot);
    dlg().m_strChipName = QStringLiteral("KV8F6131B");
    dlg().m_btnTest.click();
    EXPECT_TRUE(prompts.boxes.empty());
    // Found in its boot code, and the button leaves the window not busy.
    EXPECT_TRUE(dlg().m_bFoundInIspMode);
    EXPECT_FALSE(dlg().m_bBusy);
}

}  // namespace
