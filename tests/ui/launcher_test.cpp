// The launcher: its command line, and whole runs of the devices it attaches, through its window.
#include "kv8_file.h"
#include "launcher_options.h"
#include "launcher_session.h"
#include "launcher_skin.h"
#include "private_profile.h"
#include "run_fixture.h"
#include "sample_firmware.h"
#include "sim_chip_table.h"
#include "temp_folder_env.h"
#include "update_job.h"
#include "update_thread.h"
#include "virtual_clock.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList words(const QString& line)
{
    return line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

TEST(LauncherOptions, ReadsDevicesAndFaults)
{
    launcher::Options options;
    QString error;
    ASSERT_TRUE(launcher::parseArguments(
        words(QStringLiteral("--device kind=0,count=2 --device kind=9,mode=boot,vid=0x1234,pid=abcd,latency=0.5 "
                             "--fault type=unplug,device=1,after=50 --fault type=reply,code=0x24,how=header,count=forever "
                             "--latency 2 --file fw.KV8 --chip KV8F6151 --run --rolling-code")),
        options, &error))
        << error.toStdString();
    ASSERT_EQ(options.devices.size(), 2u);
    EXPECT_EQ(options.devices[0].kind, 0);
    EXPECT_EQ(options.devices[0].count, 2);
    EXPECT_EQ(options.devices[0].vendorId, 0x7A3D);
    EXPECT_EQ(options.devices[0].productId, 0x8789);
    EXPECT_EQ(options.devices[0].latencyUs, -1);
    EXPECT_EQ(options.devices[1].kind, 9);
    EXPECT_EQ(options.devices[1].mode, sim::DeviceMode::Boot);
    EXPECT_EQ(options.devices[1].vendorId, 0x1234);
    EXPECT_EQ(options.devices[1].productId, 0xABCD);
    EXPECT_EQ(options.devices[1].latencyUs, 500);
    EXPECT_EQ(options.latencyUs, 2000);
    ASSERT_EQ(options.faults.size(), 2u);
    EXPECT_EQ(options.faults[0].type, launcher::FaultSpec::Type::Unplug);
    EXPECT_EQ(options.faults[0].device, 1);
    EXPECT_EQ(options.faults[0].transfer.skip, 50);
    EXPECT_TRUE(options.faults[0].transfer.disappear);
    EXPECT_EQ(options.faults[1].reply.code, 0x24);
    EXPECT_EQ(options.faults[1].reply.type, sim::ReplyFaultType::WrongHeader);
    EXPECT_EQ(options.faults[1].reply.count, sim::kForever);
    EXPECT_EQ(options.file, QStringLiteral("fw.KV8"));
    EXPECT_EQ(options.chip, QStringLiteral("KV8F6151"));
    EXPECT_TRUE(options.run);
    EXPECT_TRUE(options.rollingCode);

    // Attached: a device's own latency, else the common one.
    sim::SimBackend backend;
    ASSERT_TRUE(launcher::attachDevices(backend, options, &error)) << error.toStdString();
    ASSERT_EQ(backend.deviceCount(), 3);
    EXPECT_EQ(backend.device(0).latency(), std::chrono::microseconds(2000));
    EXPECT_EQ(backend.device(1).latency(), std::chrono::microseconds(2000));
    EXPECT_EQ(backend.device(2).latency(), std::chrono::microseconds(500));
    EXPECT_EQ(backend.device(2).mode(), sim::DeviceMode::Boot);

    // Without --device: one kind-0 device.
    launcher::Options plain;
    ASSERT_TRUE(launcher::parseArguments({}, plain, &error));
    ASSERT_EQ(plain.devices.size(), 1u);
    EXPECT_EQ(plain.devices[0].kind, 0);
    EXPECT_FALSE(plain.run);
    EXPECT_FALSE(plain.rollingCode);
}

TEST(LauncherOptions, RefusesWhatItDoesNotUnderstand)
{
    const char* lines[] = {
        "--device count=2",               // no kind
        "--device kind=13",
        "--device kind=0,count=9",
        "--device kind=0,mode=sleeping",
        "--device kind=0,colour=red",
        "--device kind=0,kind=1",
        "--device kind=0,vid=12345",
        "--device kind=0,latency=-1",
        "--fault type=melt",
        "--fault type=transfer,match=sometimes",
        "--fault type=sum,which=all",
        "--fault type=unplug,after=x",
        "--latency",
        "--frobnicate",
        "--file a --sample b",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        launcher::Options options;
        QString error;
        EXPECT_FALSE(launcher::parseArguments(words(QString::fromLatin1(line)), options, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    // A fault for a device that is not there is found when the devices are attached.
    launcher::Options options;
    QString error;
    ASSERT_TRUE(launcher::parseArguments(words(QStringLiteral("--fault type=refuse,device=3")), options, &error));
    sim::SimBackend backend;
    EXPECT_FALSE(launcher::attachDevices(backend, options, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("device 3")));
}

TEST(LauncherOptions, ChipIsAModelTheToolKnows)
{
    // Kinds 5 and 6 have no model in the CHIP LIST: the launcher alone picks theirs.
    for (const char* chip : {"KV8F6133", "KV32F72x", "KV8F6168B", "KV8F61R53"}) {
        SCOPED_TRACE(chip);
        launcher::Options options;
        QString error;
        EXPECT_TRUE(launcher::parseArguments({QStringLiteral("--chip"), QString::fromLatin1(chip)}, options, &error))
            << error.toStdString();
        EXPECT_EQ(options.chip, QString::fromLatin1(chip));
    }
    for (const char* chip : {"KV8F9999", "kv8f6133", "KV8F6133X"}) {
        SCOPED_TRACE(chip);
        launcher::Options options;
        QString error;
        EXPECT_FALSE(launcher::parseArguments({QStringLiteral("--chip"), QString::fromLatin1(chip)}, options, &error));
        EXPECT_EQ(error.toStdString(), "--chip " + std::string(chip)
                                           + ": not a model of the CHIP LIST, nor KV8F6168B (kind 5) or KV8F61R53 (kind 6)");
    }
}

struct SessionCase {
    const char* name;
    const char* arguments;  // %1: the test's folder
    bool success;
};

// ctest lists a case by its name, not by its bytes.
void PrintTo(const SessionCase& c, std::ostream* os)
{
    *os << c.name;
}

// A session of the launcher started from `arguments` (%1: folder), its window shown as the
// launcher shows it, with texts for the run's last line, and the firmware preloaded.
void StartSession(launcher::Session& session, const char* arguments, const QString& folder)
{
    launcher::Options options;
    QString error;
    ASSERT_TRUE(launcher::parseArguments(words(QString::fromLatin1(arguments).arg(folder)), options, &error))
        << error.toStdString();
    ASSERT_TRUE(session.setUp(options, &error)) << error.toStdString();
    CKV8F6130_ISPDlg& dlg = session.dialog();
    dlg.OnInitDialog();
    dlg.m_strSuccessMsg = QStringLiteral("Program successfully");
    dlg.m_strFailMsg = QStringLiteral("Program fail");
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // A box left to a person would hold the session for ever: closed, and the test fails.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "a box waited for an answer: " << box->windowTitle().toStdString();
            box->close();
        }
    });
    guard.start(0);
    session.preload();
}

// Presses Start as --run does and waits until the session has a run status; the lines it printed
// meanwhile.
QStringList PressStartAndWait(launcher::Session& session)
{
    testing::internal::CaptureStdout();
    session.pressStart();
    QTimer tick;
    tick.start(20);
    const QDeadlineTimer deadline(60000);
    while (session.runStatus() < 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return QString::fromStdString(testing::internal::GetCapturedStdout()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class LauncherSession : public testing::TestWithParam<SessionCase> {
protected:
    sim::ScopedVirtualClock clock;
    QTemporaryDir dir;
};

TEST_P(LauncherSession, UpdatesTheDevicesItAttached)
{
    const SessionCase c = GetParam();
    ASSERT_TRUE(dir.isValid());
    // A firmware file of the user's own, whose first bytes no simulated device starts with.
    const std::vector<uint8_t> own = sample::image(0, 0, 77);
    ASSERT_TRUE(sample::writeKv8File(dir.filePath(QStringLiteral("own.KV8")), QStringLiteral("KV8F6133"), own));

    launcher::Session session;
    StartSession(session, c.arguments, dir.path());
    ASSERT_FALSE(HasFatalFailure());
    CKV8F6130_ISPDlg& dlg = session.dialog();
    ASSERT_TRUE(dlg.m_byUiState & UIS_FIRMWARE_LOADED);

    // Several devices: the real device list, confirmed as it opens.
    if (session.backend().deviceCount() > 1) {
        QTimer::singleShot(0, &dlg, [] {
            if (auto* list = qobject_cast<CDevice_List*>(QApplication::activeModalWidget()))
                QTest::mouseClick(&list->m_btnOk, Qt::LeftButton);
        });
    }
    QTest::mouseClick(&dlg.m_btnStart, Qt::LeftButton);
    QTimer tick;
    tick.start(20);
    const QDeadlineTimer deadline(60000);
    while (dlg.m_bBusy && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ASSERT_FALSE(dlg.m_bBusy);

    ASSERT_GE(dlg.m_lstLog.count(), 2);
    EXPECT_EQ(dlg.m_lstLog.item(dlg.m_lstLog.count() - 1)->text(), c.success ? dlg.m_strSuccessMsg : dlg.m_strFailMsg);
    int gone = 0;
    for (int i = 0; i < session.backend().deviceCount(); ++i)
        gone += session.backend().device(i).gone() ? 1 : 0;
    EXPECT_EQ(gone, QString::fromLatin1(c.arguments).contains(QStringLiteral("unplug")) ? 1 : 0);
    for (int i = 0; c.success && i < session.backend().deviceCount(); ++i) {
        sim::SimDevice& device = session.backend().device(i);
        SCOPED_TRACE(i);
        if (device.gone())
            continue;
        EXPECT_EQ(device.mode(), sim::DeviceMode::User);
        EXPECT_TRUE(device.protocolErrors().empty());
        const bool ownFile = QString::fromLatin1(c.arguments).contains(QStringLiteral("own.KV8"));
        const std::vector<uint8_t> expected = ownFile ? own : sample::image(device.kind());
        EXPECT_EQ(device.flash(0, 0x100), std::vector<uint8_t>(expected.begin(), expected.begin() + 0x100));
    }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, LauncherSession,
    testing::Values(SessionCase{"kv8", "--device kind=0 --sample %1/s.KV8", true},
                    SessionCase{"kv32_two", "--device kind=9,count=2 --sample %1/s.hex", true},
                    SessionCase{"polled_in_boot_code", "--device kind=6,mode=boot --sample %1/s.KV8", true},
                    SessionCase{"wide_reports_8bit", "--device kind=12 --sample %1/s.KV8", true},
                    SessionCase{"own_file", "--device kind=0 --file %1/own.KV8 --chip KV8F6133", true},
                    SessionCase{"model_off_the_chip_list", "--device kind=5 --sample %1/s.KV8 --chip KV8F6168B", true},
                    SessionCase{"one_of_three_unplugged",
                                "--device kind=12,count=3 --fault type=unplug,device=1,after=300 --sample %1/s.KV8", true},
                    SessionCase{"unplugged", "--device kind=12 --fault type=unplug,after=30 --sample %1/s.KV8", false},
                    SessionCase{"bad_verify", "--device kind=10 --fault type=sum,which=verify --sample %1/s.hex", false}),
    [](const testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.name); });

// --sample writes only where the user may: a new file, or in place of the user's own. A link planted
// by another user in a shared folder leads nowhere it could write before, whatever it points at.
TEST(LauncherSample, IsWrittenOnlyAsANewFileOrInPlaceOfTheUsersOwn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto encoded = [](const QString& path) { return QFile::encodeName(path); };
    const QString shared = dir.filePath(QStringLiteral("shared"));  // as /tmp
    const QString victim = dir.filePath(QStringLiteral("victim"));
    ASSERT_TRUE(QDir().mkdir(shared) && QDir().mkdir(victim));
    ASSERT_EQ(::chmod(encoded(shared).constData(), 01777), 0);
    ASSERT_EQ(::chmod(encoded(victim).constData(), 0700), 0);
    const QString secret = victim + QStringLiteral("/secret");
    {
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the victim's own\n");
    }
    ASSERT_EQ(::chmod(encoded(secret).constData(), 0600), 0);
    // Another user's links where root runs the test; the user's own otherwise, refused all the same.
    const auto plant = [&](const QString& target, const QString& link) {
        return ::symlink(encoded(target).constData(), encoded(link).constData()) == 0
               && (::geteuid() != 0 || ::lchown(encoded(link).constData(), 65534, 65534) == 0);
    };
    ASSERT_TRUE(plant(secret, shared + QStringLiteral("/planted.KV8")));
    ASSERT_TRUE(plant(victim + QStringLiteral("/made.KV8"), shared + QStringLiteral("/dangling.KV8")));
    const QString own = dir.filePath(QStringLiteral("own.KV8"));
    {
        QFile file(own);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("an earlier sample\n");
    }
    const QString fresh = dir.filePath(QStringLiteral("fresh"));
    ASSERT_TRUE(QDir().mkdir(fresh));

    const struct {
        QString path;
        bool written;
    } cases[] = {
        {shared + QStringLiteral("/planted.KV8"), false},
        {shared + QStringLiteral("/dangling.KV8"), false},
        {own, true},
        {fresh + QStringLiteral("/s.KV8"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        launcher::Options options;
        QString error;
        ASSERT_TRUE(launcher::parseArguments({QStringLiteral("--sample"), c.path}, options, &error));
        launcher::Session session;
        EXPECT_EQ(session.setUp(options, &error), c.written) << error.toStdString();
        if (c.written) {
            QFile file(c.path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.size(), kKv8HeaderSize + qint64(sample::image(0).size()));
            EXPECT_TRUE(file.readAll().startsWith("Sample firmware for KV8F6131 "));
        } else {
            EXPECT_TRUE(error.startsWith(QStringLiteral("--sample: write ") + c.path + QStringLiteral(": a symbolic link")))
                << error.toStdString();
        }
    }
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("the victim's own\n"));
    EXPECT_FALSE(QFileInfo::exists(victim + QStringLiteral("/made.KV8")));
}

// Holds each worker after it has posted its run's completion, as a busy machine may, until the UI
// thread has run what was queued behind the completion, or for a short while: a window that
// delivers those events before it has finished the run shows it then.
class WorkerHold {
public:
    WorkerHold()
    {
        UpdateThread::setReturnHook([state = m_state] {
            QMetaObject::invokeMethod(
                qApp,
                [state] {
                    std::lock_guard lock(state->mutex);
                    state->reached = true;
                    state->changed.notify_all();
                },
                Qt::QueuedConnection);
            std::unique_lock lock(state->mutex);
            state->changed.wait_for(lock, std::chrono::milliseconds(30), [&] { return state->reached; });
            state->reached = false;
        });
    }
    ~WorkerHold() { UpdateThread::setReturnHook({}); }
    WorkerHold(const WorkerHold&) = delete;
    WorkerHold& operator=(const WorkerHold&) = delete;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool reached = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// --run: nobody at the window. Start is pressed, the device list confirmed and every box answered;
// the status tells how the run ended, and the list printed at the end holds the run's last line.
TEST(LauncherRun, EndsWithTheRunsResult)
{
    struct Case {
        const char* what;
        const char* arguments;  // %1: the test's folder
        int status;
        bool ran;
        bool held = false;  // the worker held after its completion
    };
    const Case cases[] = {
        {"success", "--device kind=0 --sample %1/s.KV8 --run", 0, true},
        {"two devices from the device list", "--device kind=9,count=2 --sample %1/s.hex --run", 0, true},
        {"failed run", "--device kind=12 --fault type=unplug,after=30 --sample %1/s.KV8 --run", 1, true},
        {"no firmware: Start's box, no run", "--device kind=0 --run", 1, false},
        {"missing --file: Load File's box, no run", "--device kind=0 --file %1/missing.KV8 --run", 1, false},
        {"worker held after its completion", "--device kind=0 --sample %1/s.KV8 --run", 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<WorkerHold> hold(c.held ? new WorkerHold : nullptr);
        sim::ScopedVirtualClock clock;
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        launcher::Options options;
        QString error;
        ASSERT_TRUE(launcher::parseArguments(words(QString::fromLatin1(c.arguments).arg(dir.path())), options, &error))
            << error.toStdString();
        ASSERT_TRUE(options.run);
        launcher::Session session;
        StartSession(session, c.arguments, dir.path());
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        CKV8F6130_ISPDlg& dlg = session.dialog();
        EXPECT_EQ(session.runStatus(), -1);
        const QStringList printed = PressStartAndWait(session);

        EXPECT_EQ(session.runStatus(), c.status);
        EXPECT_FALSE(dlg.isVisible());  // the window closed
        const std::string expected = !c.ran ? "" : c.status == 0 ? "Program successfully" : "Program fail";
        const QString last = dlg.m_lstLog.count() ? dlg.m_lstLog.item(dlg.m_lstLog.count() - 1)->text() : QString();
        EXPECT_EQ(last.toStdString(), expected);
        EXPECT_EQ(printed.isEmpty() ? std::string() : printed.last().toStdString(), expected);
    }
}

// --rolling-code ticks Enable Rolling Code when Load File has enabled it; with --run, each device's
// rolling code is printed after the message list, as its flash holds it.
TEST(LauncherRun, PrintsTheRollingCodeOfEachDevice)
{
    const struct {
        const char* what;
        const char* arguments;  // %1: the test's folder
        const char* ini;        // written beside the sample as s.INI; nullptr: none
        QStringList lines;      // printed after the message list
        const char* countAfter;
    } cases[] = {
        {"two 8-bit devices", "--device kind=0,count=2 --sample %1/s.KV8 --rolling-code --run",
         "[Rolling Code]\r\nAddress=0x100\r\nWord_Length=2\r\nCount=0000ABCD\r\nStep=00000001\r\n",
         {QStringLiteral("device 0 rolling code: CD AB 00 00"), QStringLiteral("device 1 rolling code: CD AB 00 00")},
         "0000abce"},
        {"a 32-bit device", "--device kind=9 --sample %1/s.hex --rolling-code --run",
         "[Rolling Code]\r\nAddress=0x2000\r\nWord_Length=1\r\nCount=9A8B7C6D\r\nStep=00000010\r\n",
         {QStringLiteral("device 0 rolling code: 6D 7C 8B 9A")}, "9a8b7c7d"},
        {"no INI file: the box stays off", "--device kind=0 --sample %1/s.KV8 --rolling-code --run", nullptr, {},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::ScopedVirtualClock clock;
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString ini = dir.filePath(QStringLiteral("s.INI"));
        if (c.ini) {
            QFile file(ini);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.ini);
        }
        launcher::Session session;
        StartSession(session, c.arguments, dir.path());
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        CKV8F6130_ISPDlg& dlg = session.dialog();
        EXPECT_EQ(dlg.m_chkRollingCode.isChecked(), c.ini != nullptr);
        const QStringList printed = PressStartAndWait(session);

        EXPECT_EQ(session.runStatus(), 0);
        // The message list first, to its last line.
        const qsizetype last = printed.indexOf(dlg.m_strSuccessMsg);
        ASSERT_GE(last, 0);
        EXPECT_EQ(printed.mid(last + 1), c.lines);
        if (c.countAfter) {
            EXPECT_EQ(GetPrivateProfileString(u"Rolling Code", u"Count", QString(), 260, ini),
                      QString::fromLatin1(c.countAfter));
        }
    }
}

// The launcher's window shows the sample skin from a folder of the launcher's own.
TEST(LauncherSkin, TheSampleSkinGivesTheWindowItsTextsAndPictures)
{
    ScopedTempFolder folder;
    ASSERT_TRUE(folder.isValid());
    QString error;
    ASSERT_TRUE(launcher::unpackSampleSkin(folder.path(), &error)) << error.toStdString();
    sim::SimBackend backend;
    launcher::LauncherDialog dlg(backend);
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.m_strSuccessMsg.toStdString(), "Firmware updated successfully");
    EXPECT_EQ(dlg.m_btnStart.text().toStdString(), "Start");
    EXPECT_EQ(dlg.m_imgBackground.size(), QSize(600, 410));
    EXPECT_FALSE(dlg.m_imgStart.isNull());
    EXPECT_FALSE(dlg.m_imgExitMo.isNull());
}

}  // namespace
