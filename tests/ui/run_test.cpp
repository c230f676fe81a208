// Whole runs through the window: from Load File to the success or failure line, every chip kind,
// several devices, the rolling code, the window during a run, and faults on the way.
#include "chip_catalogue.h"
#include "krv_hid.h"
#include "new_file.h"
#include "private_profile.h"
#include "resource.h"
#include "rolling_code.h"
#include "rolling_code_dlg.h"
#include "run_fixture.h"
#include "sample_firmware.h"
#include "trace.h"
#include "update_job.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Mode = sim::DeviceMode;

const QString kSection = QStringLiteral("Rolling Code");

class RunTest : public RunFixture {
protected:
    QString countIn(const QString& ini) const
    {
        return GetPrivateProfileString(kSection, QStringLiteral("Count"), QString(), 260, ini);
    }
};

// The end of a run as the window shows it, in the shared trace order: what the window held
// during the completion's 500 ms wait, then the controls given back and the final line.
class EndOfRunWatch : public QObject {
public:
    struct AtWait {
        uint64_t stamp;
        uint8_t uiState;
        QString count;  // Count of the rolling-code file
        bool loadFileEnabled;
        int logLines;
    };

    EndOfRunWatch(CKV8F6130_ISPDlg& dlg, sim::VirtualClock& clock)
        : m_dlg(dlg)
        , m_clock(clock)
    {
        m_clock.onWait([this](const sim::VirtualClock::Wait& wait) {
            // The worker waits 500 ms as well, after each device; only the window's wait counts.
            if (wait.ms == 500 && QThread::currentThread() == thread())
                m_atWaits.push_back({wait.stamp, m_dlg.m_byUiState, countIn(m_ini), m_dlg.m_btnLoadFile.isEnabled(),
                                     m_dlg.m_lstLog.count()});
        });
        m_dlg.m_btnLoadFile.installEventFilter(this);
        connect(m_dlg.m_lstLog.model(), &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int last) {
                    for (int row = first; row <= last; ++row)
                        m_events.push_back({sim::nextStamp(), "line " + m_dlg.m_lstLog.item(row)->text().toStdString()});
                });
    }
    ~EndOfRunWatch() override { m_clock.onWait(nullptr); }

    void watchCount(const QString& ini) { m_ini = ini; }

    // The last run ended in this order: the device use closed, the saved state restored and the
    // rolling code advanced (or not), the 500 ms wait, the controls refreshed, the final line.
    // Closing leaves nothing to see: the device layer keeps no handle between transfers.
    void expectEndedInOrder(const QString& expectedCount, const QString& line) const
    {
        ASSERT_FALSE(m_atWaits.empty()) << "no 500 ms wait on the window's thread";
        const AtWait& at = m_atWaits.back();
        EXPECT_EQ(at.uiState, m_dlg.m_byUiState) << "the saved state is back before the wait";
        EXPECT_NE(at.uiState, 0);
        if (!m_ini.isEmpty()) {
            EXPECT_EQ(at.count, expectedCount) << "the rolling code has advanced (or not) before the wait";
        }
        EXPECT_FALSE(at.loadFileEnabled) << "the controls are given back after the wait";
        EXPECT_EQ(at.logLines, m_dlg.m_lstLog.count() - 1) << "the final line comes after the wait";
        std::vector<std::string> after;
        for (const sim::TraceEntry& e : m_events)
            if (e.stamp > at.stamp)
                after.push_back(e.text);
        EXPECT_EQ(after, (std::vector<std::string>{"Load File enabled", "line " + line.toStdString()}));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_dlg.m_btnLoadFile && event->type() == QEvent::EnabledChange)
            m_events.push_back({sim::nextStamp(), m_dlg.m_btnLoadFile.isEnabled() ? "Load File enabled" : "Load File disabled"});
        return false;
    }

private:
    static QString countIn(const QString& ini)
    {
        return ini.isEmpty() ? QString() : GetPrivateProfileString(kSection, QStringLiteral("Count"), QString(), 260, ini);
    }

    CKV8F6130_ISPDlg& m_dlg;
    sim::VirtualClock& m_clock;
    QString m_ini;
    std::vector<AtWait> m_atWaits;
    sim::Trace m_events;
};

struct FileCase {
    const char* chip;
    int kind;
};

// ctest lists a case by its chip, not by its bytes.
void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.chip << "(kind " << c.kind << ")";
}

class FileModeRun : public RunTest, public testing::WithParamInterface<FileCase> {};

TEST_P(FileModeRun, FromLoadFileToTheSuccessLine)
{
    const FileCase c = GetParam();
    sim::SimDevice& device = addDevice(c.kind);
    loadFile(QString::fromLatin1(c.chip), writeFirmware(c.kind));
    ASSERT_TRUE(dlg().m_byUiState & UIS_FIRMWARE_LOADED) << testing::PrintToString(boxTexts());
    const uint8_t before = dlg().m_byUiState;
    ASSERT_TRUE(prompts.boxes.empty());
    clock.clearWaits();
    EndOfRunWatch end(dlg(), clock);

    pressStart();

    end.expectEndedInOrder(QString(), QStringLiteral("Program successfully"));

    EXPECT_TRUE(prompts.boxes.empty()) << testing::PrintToString(boxTexts());
    EXPECT_EQ(logLines(), (QStringList{QStringLiteral("Start program"), QStringLiteral("Program successfully")}));
    EXPECT_TRUE(flashHolds(device, image));
    EXPECT_TRUE(device.protocolErrors().empty());
    EXPECT_EQ(device.mode(), Mode::User);
    EXPECT_EQ(device.bootJumps(), 1);

    // The window as before the run, with the last stage a sequence recorded.
    EXPECT_EQ(dlg().m_progress.value(), 100);
    EXPECT_EQ(dlg().GetDlgItemText(IDC_STATUS), QStringLiteral("Programming"));
    EXPECT_EQ(dlg().m_byUiState, uint8_t((before & ~UIS_STEP_MASK) | STEP_PROGRAMMING));
    EXPECT_TRUE(dlg().m_btnLoadFile.isEnabled());
    EXPECT_TRUE(dlg().m_edtPassword.isEnabled());
    EXPECT_EQ(dlg().m_lstLog.currentRow(), 1);

    // The job Start handed over.
    const DelayClass& delays = g_DelayClass[g_KindDelayClass[c.kind]];
    EXPECT_EQ(g_UpdateJob.Kind, c.kind);
    EXPECT_EQ(g_UpdateJob.DeviceMask, 1);
    EXPECT_EQ(g_UpdateJob.EraseStepDelay, delays.EraseStepMs);
    EXPECT_EQ(g_UpdateJob.PacketDelay, delays.PacketMs);
    EXPECT_EQ(g_UpdateJob.ProgressDelay, delays.ProgressMs);
    EXPECT_EQ(g_UpdateJob.ProgressId, IDC_PROGRESS);
    EXPECT_EQ(g_UpdateJob.ListId, IDC_LIST);
    EXPECT_EQ(g_UpdateJob.StatusId, IDC_STATUS);
    EXPECT_EQ(g_UpdateJob.Isp, &dlg().m_isp);
    EXPECT_EQ(g_UpdateJob.DialogWnd, static_cast<RunWindow*>(&dlg()));
    EXPECT_EQ(g_UpdateJob.Vid, 0x7A3D);
    EXPECT_EQ(g_UpdateJob.Pid, 0x8789);
    EXPECT_EQ(g_UpdateJob.Password, dlg().m_byPassword);
    EXPECT_EQ(g_UpdateJob.UiState, &dlg().m_byUiStateSaved);
    EXPECT_EQ(g_DeviceKind[c.kind].ImageBuffer, IsKv32Kind(c.kind) ? g_byKV32Image : g_byKV8Image);
    if (!IsKv32Kind(c.kind)) {
        EXPECT_EQ(dlg().m_nImageLength, int(image.size()));
    }

    // Start's wait before the search, the worker's after the device, the completion's.
    const std::vector<uint32_t> waits = clock.waits();
    ASSERT_GE(waits.size(), 3u);
    EXPECT_EQ(waits.front(), 200u);
    EXPECT_EQ(waits[waits.size() - 2], 500u);
    EXPECT_EQ(waits.back(), 500u);
}

INSTANTIATE_TEST_SUITE_P(Chips, FileModeRun,
                         testing::Values(FileCase{"KV8F6131 ", 0}, FileCase{"KV8F61R48B ", 12},
                                         FileCase{"KV32F73x ", 9}),
                         [](const testing::TestParamInfo<FileCase>& info) { return "kind" + std::to_string(info.param.kind); });

// Every chip kind, with the members set as Load File leaves them (the chip list does not offer
// every model).
class EveryKind : public RunTest, public testing::WithParamInterface<int> {};

TEST_P(EveryKind, UpdatesTheDevice)
{
    const int kind = GetParam();
    sim::SimDevice& device = addDevice(kind);
    const QString path = writeFirmware(kind);
    const QString chip = sample::chipName(kind) + QLatin1Char(' ');
    if (IsKv32Kind(kind))
        std::copy(image.begin(), image.end(), g_byKV32Image);
    setLoaded(chip, path);

    pressStart();

    EXPECT_TRUE(prompts.boxes.empty()) << testing::PrintToString(boxTexts());
    EXPECT_EQ(logLines().last(), dlg().m_strSuccessMsg);
    EXPECT_TRUE(flashHolds(device, image));
    EXPECT_TRUE(device.protocolErrors().empty());
    EXPECT_EQ(device.mode(), Mode::User);
    EXPECT_EQ(g_nReportLength, kind > 8 ? 65 : 9);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind, testing::Range(0, KIND_COUNT));

TEST_F(RunTest, SparseHexImageFromLoadFile)
{
    // Bytes the file leaves out are FF, as Load File fills the image first.
    sim::SimDevice& device = addDevice(11);
    const QString path = dir.filePath(QStringLiteral("sparse.hex"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KV_RUN_FIXTURE_DIR "/kv32_sparse.hex"), path));
    loadFile(QStringLiteral("KV32F71x "), path);
    ASSERT_TRUE(dlg().m_byUiState & UIS_FIRMWARE_LOADED);

    pressStart();

    EXPECT_EQ(logLines().last(), dlg().m_strSuccessMsg);
    std::vector<uint8_t> expected(0x4000, 0xFF);
    for (int i = 0; i < 16; ++i) {
        expected[size_t(i)] = uint8_t(0x10 + i);
        expected[size_t(0x2000 + i)] = 0x5A;
        expected[size_t(0x3FF0 + i)] = uint8_t(0xF0 + i);
    }
    const uint8_t at100[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
    std::copy(std::begin(at100), std::end(at100), expected.begin() + 0x100);
    EXPECT_EQ(device.flash(0, 0x4000), expected);
}

TEST_F(RunTest, LastDeviceDecidesAndTheRollingCodeAdvancesOncePerSuccessfulRun)
{
    struct Case {
        const char* name;
        int failing;  // device whose verify fails
        bool success;
    };
    const Case cases[] = {{"first fails", 0, true}, {"last fails", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwappedBackend local(*this);
        const QString path = writeFirmware(0);
        std::vector<sim::SimDevice*> devices;
        for (int i = 0; i < 2; ++i) {
            sim::SimDevice& device = local.addDevice(0);
            device.setUserIds(0x7A3D, 0x8789);
            device.setBootArea(std::vector<uint8_t>(image.begin(), image.begin() + 16));
            devices.push_back(&device);
        }
        devices[size_t(c.failing)]->addSumFault({sim::SumKind::Verify, 1});
        loadFile(QStringLiteral("KV8F6131 "), path);
        const QString ini = writeRollingIni(path, QStringLiteral("0x100"), QStringLiteral("2"),
                                            QStringLiteral("0000ABCD"), QStringLiteral("00000001"));
        dlg().m_lstLog.clear();
        prompts.deviceListAnswers.push_back([](CDevice_List& list) {
            whenModal([&list](QWidget*) { QTest::mouseClick(&list.m_btnOk, Qt::LeftButton); });
            return list.DoModal();
        });
        EndOfRunWatch end(dlg(), clock);
        end.watchCount(ini);

        pressStart();

        end.expectEndedInOrder(c.success ? QStringLiteral("0000abce") : QStringLiteral("0000ABCD"),
                               c.success ? dlg().m_strSuccessMsg : dlg().m_strFailMsg);
        EXPECT_EQ(devices[0]->bootJumps(), 1);  // a failure does not stop the run
        EXPECT_EQ(devices[1]->bootJumps(), 1);
        EXPECT_EQ(logLines().last(), c.success ? dlg().m_strSuccessMsg : dlg().m_strFailMsg);
        // Both devices received the same code: words 0x100 and 0x101, least significant first.
        const std::vector<uint8_t> code = {0xCD, 0xAB, 0x00, 0x00};
        EXPECT_EQ(devices[size_t(1 - c.failing)]->flash(0x200, 4), code);
        EXPECT_EQ(countIn(ini), c.success ? QStringLiteral("0000abce") : QStringLiteral("0000ABCD"));

        if (c.success) {
            // The next run injects the advanced value, read from the file again. The failed device
            // stayed in its boot code: replugged, it runs its user firmware again.
            devices[size_t(c.failing)]->clearFaults();
            devices[size_t(c.failing)]->setMode(Mode::User);
            prompts.deviceListAnswers.push_back([](CDevice_List& list) {
                whenModal([&list](QWidget*) { QTest::mouseClick(&list.m_btnOk, Qt::LeftButton); });
                return list.DoModal();
            });
            pressStart();
            EXPECT_EQ(logLines().last(), dlg().m_strSuccessMsg);
            for (sim::SimDevice* device : devices)
                EXPECT_EQ(device->flash(0x200, 4), (std::vector<uint8_t>{0xCE, 0xAB, 0x00, 0x00}));
            EXPECT_EQ(countIn(ini), QStringLiteral("0000abcf"));
        }
        EXPECT_TRUE(prompts.boxes.empty()) << testing::PrintToString(boxTexts());
    }
}

TEST_F(RunTest, TheWindowRefusesEverythingButKeepsWorkingDuringARun)
{
    sim::SimDevice& device = addDevice(0);
    // Not one the search accepts: it is opened only when something searches.
    sim::SimDevice& bystander = backend.addDevice(1);
    bystander.setUserIds(0x1234, 0x5678);
    loadFile(QStringLiteral("KV8F6131 "), writeFirmware(0));
    clock.holdAt(g_DelayClass[g_KindDelayClass[0]].EraseStepMs);  // the worker stays in the erase's first wait

    QTest::mouseClick(&dlg().m_btnStart, Qt::LeftButton);
    ASSERT_TRUE(dlg().m_bBusy);
    ASSERT_TRUE(QTest::qWaitFor([this] { return clock.holding(); }, 60000));
    const int searchedOpens = bystander.openCount();
    const int devicesFound = KRV_Get_DeviceNum();

    // The UI thread handles its events while the worker runs.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    EXPECT_TRUE(QTest::qWaitFor([&ticks] { return ticks >= 2; }, 60000));
    ASSERT_TRUE(dlg().m_bBusy);

    // Every governed control is disabled; the stage text is the run's.
    EXPECT_EQ(dlg().m_byUiState, 0);
    EXPECT_FALSE(dlg().m_btnLoadFile.isEnabled());
    EXPECT_FALSE(dlg().m_edtPassword.isEnabled());
    EXPECT_FALSE(dlg().m_edtVid.isEnabled());
    EXPECT_EQ(dlg().GetDlgItemText(IDC_STATUS), QStringLiteral("Chip Erasing"));

    // Start, Enter, Test and Load File do nothing; the window does not close.
    QTest::mouseClick(&dlg().m_btnStart, Qt::LeftButton);
    QTest::keyClick(&dlg(), Qt::Key_Return);
    dlg().m_btnTest.click();
    dlg().OnBnClickedTestButton();
    QTest::mouseClick(&dlg().m_btnLoadFile, Qt::LeftButton);
    EXPECT_FALSE(dlg().close());
    QTest::mouseClick(&dlg().m_btnExit, Qt::LeftButton);
    QTest::keyClick(&dlg().m_lstLog, Qt::Key_F4, Qt::AltModifier);
    EXPECT_TRUE(dlg().isVisible());
    EXPECT_EQ(prompts.chipListRuns, 1);  // Load File's before the run
    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_EQ(bystander.openCount(), searchedOpens);
    EXPECT_EQ(KRV_Get_DeviceNum(), devicesFound);
    EXPECT_EQ(logLines(), QStringList{dlg().m_strStartMsg});
    EXPECT_TRUE(dlg().m_bBusy);

    clock.release();
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(logLines(), (QStringList{dlg().m_strStartMsg, dlg().m_strSuccessMsg}));
    EXPECT_TRUE(flashHolds(device, image));
    EXPECT_EQ(device.bootJumps(), 1);
    EXPECT_TRUE(dlg().m_btnLoadFile.isEnabled());

    // Idle again: Exit ends the window.
    QTest::mouseClick(&dlg().m_btnExit, Qt::LeftButton);
    EXPECT_FALSE(dlg().isVisible());
}

TEST_F(RunTest, FaultsDuringARunEndInTheFailureLine)
{
    struct Case {
        const char* name;
        sim::TransferFault fault;
        bool bootJumpBox;
        bool deviceRemains;
    };
    const Case cases[] = {
        {"unplugged while programming", {sim::Match::DataReport, sim::kAnyCode, 100, 1, true}, false, false},
        {"unplugged at the boot jump", {sim::Match::UserRequest, sim::kAnyCode, 0, 1, true}, true, false},
        {"a reply lost", {sim::Match::Reply, sim::kAnyCode, 3, 1, false}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwappedBackend local(*this);
        const QString path = writeFirmware(0);
        sim::SimDevice& device = local.addDevice(0);
        device.setUserIds(0x7A3D, 0x8789);
        device.setBootArea(std::vector<uint8_t>(image.begin(), image.begin() + 16));
        device.addTransferFault(c.fault);
        loadFile(QStringLiteral("KV8F6131 "), path);
        const QString ini = writeRollingIni(path, QStringLiteral("0x100"), QStringLiteral("1"), QStringLiteral("0001"),
                                            QStringLiteral("0001"));
        const uint8_t before = dlg().m_byUiState;
        dlg().m_lstLog.clear();
        prompts.boxes.clear();

        pressStart();

        EXPECT_EQ(logLines(), (QStringList{dlg().m_strStartMsg, dlg().m_strFailMsg}));
        EXPECT_EQ(prompts.boxes.size(), c.bootJumpBox ? 1u : 0u) << testing::PrintToString(boxTexts());
        if (c.bootJumpBox) {
            EXPECT_EQ(prompts.boxes[0].owner, nullptr);  // the worker's box
            EXPECT_TRUE(prompts.boxes[0].onUiThread);
        }
        EXPECT_EQ(countIn(ini), QStringLiteral("0001"));
        EXPECT_EQ(dlg().m_byUiState & ~UIS_STEP_MASK, before & ~UIS_STEP_MASK);
        EXPECT_TRUE(dlg().m_btnLoadFile.isEnabled());

        // Usable again: the next Start searches afresh.
        prompts.boxes.clear();
        device.clearFaults();
        pressStart();
        if (c.deviceRemains) {
            EXPECT_TRUE(prompts.boxes.empty()) << testing::PrintToString(boxTexts());
            EXPECT_EQ(logLines().last(), dlg().m_strSuccessMsg);
            EXPECT_EQ(countIn(ini), QStringLiteral("0002"));
        } else {
            EXPECT_EQ(boxTexts(), (std::vector<QString>{QStringLiteral("Can't Find USB HID Device!!")}));
            EXPECT_EQ(countIn(ini), QStringLiteral("0001"));
        }
        EXPECT_FALSE(dlg().m_bBusy);
    }
}

// Start wrote the next Count before the run; a run that fails puts the programmed one back. When
// that write fails, a box says so and Count stays advanced: a code skipped, never one given twice.
// When only the folder's sync fails after it, the box says that Count holds the programmed one again.
// A run that succeeds writes nothing at its end.
TEST_F(RunTest, APutBackThatDoesNotReachTheFileIsReported)
{
    const struct {
        const char* name;
        bool fails;
        bool syncFails;     // else the disk is full
        const char* count;  // after the run
        const char* box = nullptr;  // %1: the INI path
    } cases[] = {
        {"a run that fails", true, false, "0002",
         "Rolling code not put back after the failed run: write %1: No space left on device. Count stays 0002: the "
         "code 0001 is skipped, never given twice."},
        {"a run that fails, the folder not synced", true, true, "0001",
         "Rolling code put back after the failed run but not synced to disk: sync the folder of %1: Input/output "
         "error. Count holds 0001 again."},
        {"a run that succeeds", false, false, "0002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SwappedBackend local(*this);
        sim::SimDevice& device = local.addDevice(0);
        device.setUserIds(0x7A3D, 0x8789);
        const QString path = writeFirmware(0);
        device.setBootArea(std::vector<uint8_t>(image.begin(), image.begin() + device.bootAreaLength()));
        if (c.fails)
            device.addSumFault({sim::SumKind::Verify, 1});
        loadFile(QStringLiteral("KV8F6131 "), path);
        const QString ini = writeRollingIni(path, QStringLiteral("0x100"), QStringLiteral("1"), QStringLiteral("0001"),
                                            QStringLiteral("0001"));
        dlg().m_lstLog.clear();
        prompts.boxes.clear();
        ASSERT_TRUE(startHeldAtErase());
        // The disk fills up, or fails its syncs, while the run goes on.
        if (c.syncFails)
            SetSyncFault([](int) { return EIO; });
        else
            SetWriteFault([](int) { return ENOSPC; });
        clock.release();
        const bool idle = waitForIdle();
        SetWriteFault(nullptr);
        SetSyncFault(nullptr);
        ASSERT_TRUE(idle);

        EXPECT_EQ(logLines().last(), c.fails ? dlg().m_strFailMsg : dlg().m_strSuccessMsg);
        EXPECT_EQ(countIn(ini), QString::fromLatin1(c.count));
        EXPECT_FALSE(dlg().m_bBusy);
        if (!c.fails) {
            EXPECT_TRUE(prompts.boxes.empty()) << testing::PrintToString(boxTexts());
            continue;
        }
        ASSERT_EQ(prompts.boxes.size(), 1u);
        EXPECT_EQ(prompts.boxes[0].caption, QStringLiteral("Error"));
        EXPECT_EQ(prompts.boxes[0].owner, &dlg());
        EXPECT_EQ(prompts.boxes[0].text, QString::fromLatin1(c.box).arg(ini));
    }
}

// Run as root (no udev rule): the Rolling Code dialog's OK and the run's advance leave the user's
// INI file the user's, with its mode, so the user's own later runs can still read and advance it.
TEST_F(RunTest, AsRootTheUsersIniStaysTheUsers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    sim::SimDevice& device = addDevice(0);
    const QString path = writeFirmware(0);
    loadFile(QStringLiteral("KV8F6131 "), path);
    const QString ini = writeRollingIni(path, QStringLiteral("0x100"), QStringLiteral("1"), QStringLiteral("0001"),
                                        QStringLiteral("0001"));
    const QByteArray name = QFile::encodeName(ini);
    ASSERT_EQ(::chown(name.constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(name.constData(), 0600), 0);
    const auto expectTheUsers = [&name] {
        struct stat st {};
        ASSERT_EQ(::stat(name.constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    };

    prompts.rollingCodeAnswers.push_back([](CRollingCodeDlg& dialog) {
        dialog.OnInitDialog();
        dialog.SetDlgItemText(IDC_ROLLING_VALUE, QStringLiteral("0000 0000 0000 00FF"));
        dialog.OnOK();
        return dialog.result();
    });
    dlg().OnBnClickedSetRollingCode();
    EXPECT_EQ(countIn(ini), QStringLiteral("00FF"));
    expectTheUsers();

    pressStart();
    EXPECT_EQ(logLines().last(), dlg().m_strSuccessMsg);
    EXPECT_EQ(device.flash(0x200, 2), (std::vector<uint8_t>{0xFF, 0x00}));
    EXPECT_TRUE(prompts.boxes.empty()) << testing::PrintToString(boxTexts());
    EXPECT_EQ(countIn(ini), QStringLiteral("0100"));
    expectTheUsers();
}

TEST_F(RunTest, Kv8FileChangedAfterLoadFileIsProgrammedAsItIsAtStart)
{
    sim::SimDevice& device = addDevice(0);
    const QString path = writeFirmware(0);
    loadFile(QStringLiteral("KV8F6131 "), path);
    // Rewritten with other program bytes (same boot area, version and option).
    std::vector<uint8_t> changed = image;
    for (size_t i = 0x100; i < 0x200; ++i)
        changed[i] = uint8_t(i);
    ASSERT_TRUE(sample::writeKv8File(path, QStringLiteral("KV8F6131"), changed));
    image = changed;
    pressStart();
    EXPECT_EQ(logLines().last(), dlg().m_strSuccessMsg);
    EXPECT_TRUE(flashHolds(device, changed));
}

// A window whose held worker is let go only as the window goes, so the run is certainly under way
// when it is destroyed.
class ReleasedAsItGoes : public CKV8F6130_ISPDlg {
public:
    explicit ReleasedAsItGoes(sim::VirtualClock& clock)
        : m_clock(clock)
    {
    }
    ~ReleasedAsItGoes() override { m_clock.release(); }

private:
    sim::VirtualClock& m_clock;
};

class DestroyedMidRun : public RunTest {
protected:
    DestroyedMidRun() { setDialog(std::make_unique<ReleasedAsItGoes>(clock)); }
};

TEST_F(DestroyedMidRun, AWindowDestroyedMidRunWaitsForItsWorker)
{
    sim::SimDevice& device = addDevice(0);
    const QString path = writeFirmware(0);
    loadFile(QStringLiteral("KV8F6131 "), path);
    const QString ini = writeRollingIni(path, QStringLiteral("0x100"), QStringLiteral("1"), QStringLiteral("0001"),
                                        QStringLiteral("0001"));
    // The device goes a few transfers after the erase, which ends the run soon.
    device.addTransferFault({sim::Match::AnyTransfer, sim::kAnyCode, 12, 1, true});
    ASSERT_TRUE(startHeldAtErase());
    EXPECT_FALSE(device.gone());
    destroyDialog();
    EXPECT_TRUE(device.gone());
    // The run's INI file goes with the window, advanced since Start: the device may have had the code.
    RollingCodeSession other;
    EXPECT_TRUE(other.open(ini)) << other.settings().refusal.toStdString();
    EXPECT_EQ(other.settings().Count, QStringLiteral("0002"));
}

}  // namespace
