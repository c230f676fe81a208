// A whole run through the window, on the real clock, against a simulated device, under Qt's
// offscreen platform: Load File, Start, the worker, the completion. Printed beside it:
// - the overhead: wall time from Start to the end of the completion over the waits the run asks
//   of Delay (a wait of 5 ms or more counted twice, as Delay sleeps and then busy-waits it);
// - the longest time the UI thread went without handling events while the worker ran (a 1 ms
//   timer's longest gap), and how long Start and the completion held the UI thread (their own
//   waits of 200 and 500 ms are prescribed);
// - the process's peak memory against a bare Qt dialog's, measured in a child process;
// - what one more line of the message list costs the UI thread when the list already holds 0, 10k
//   and 100k lines (the completion's own line, its prescribed wait taken away), and the ratio of
//   100k to 0: the list only grows, so a window kept open for days must not slow down with it.
//
//   window_run_bench            kinds 0 and 9
//   window_run_bench 6 12 10    these kinds
#include "chip_catalogue.h"
#include "chip_list.h"
#include "delay.h"
#include "dialog_prompts.h"
#include "isp_dialog.h"
#include "krv_hid.h"
#include "sample_firmware.h"
#include "sim_backend.h"
#include "temp_folder.h"
#include "update_job.h"
#include "virtual_clock.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

const char kBareDialogArgument[] = "--bare-dialog";

// Peak resident set of this process in kB (VmHWM), 0 when it cannot be read.
long peakMemoryKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// The real clock, adding up what is asked of it.
class CountingClock : public DelayClock {
public:
    explicit CountingClock(DelayClock* real)
        : m_real(real)
    {
    }
    void requested(uint32_t ms) override
    {
        std::lock_guard lock(m_mutex);
        m_prescribedMs += ms >= 5 ? 2.0 * ms : double(ms);
    }
    void sleep(uint32_t ms) override { m_real->sleep(ms); }
    int64_t frequency() override { return m_real->frequency(); }
    int64_t counter() override { return m_real->counter(); }
    double takePrescribedMs()
    {
        std::lock_guard lock(m_mutex);
        const double ms = m_prescribedMs;
        m_prescribedMs = 0;
        return ms;
    }

private:
    DelayClock* m_real;
    std::mutex m_mutex;
    double m_prescribedMs = 0;
};

// Answers Load File's chip list and file dialog; a message box is counted and answered at once.
class BenchPrompts : public DialogPrompts {
public:
    int messageBox(QWidget*, const QString& text, const QString&, unsigned style) override
    {
        ++boxes;
        std::fprintf(stderr, "box: %s\n", qPrintable(text));
        return style == MB_YESNO ? IDYES : IDOK;
    }
    void openBox(QWidget*, const QString& text, const QString& caption, unsigned style,
                 std::function<void(int)> answered) override
    {
        answered(messageBox(nullptr, text, caption, style));
    }
    QString getOpenFileName(QWidget*, const QString&, const QList<FileFilter>&) override { return file; }
    int runChipList(Chip_List& dialog) override
    {
        dialog.m_strChip = chip;
        return IDOK;
    }
    int runDeviceList(CDevice_List&) override { return IDCANCEL; }

    QString chip;
    QString file;
    int boxes = 0;
};

// The real window, with the moments of a run taken down.
class TimedDialog : public CKV8F6130_ISPDlg {
public:
    void OnBnClickedStart() override
    {
        QElapsedTimer held;
        held.start();
        CKV8F6130_ISPDlg::OnBnClickedStart();
        startHeldMs = held.nsecsElapsed() / 1e6;
    }
    // As the window's own post, with the completion timed and the waiting loop ended after it.
    void postUpdateComplete(bool success) override
    {
        posted = true;
        QMetaObject::invokeMethod(
            this,
            [this, success] {
                QElapsedTimer held;
                held.start();
                OnUpdateComplete(0, success ? 1 : 0);
                endHeldMs = held.nsecsElapsed() / 1e6;
                lastResult = success;
                if (loop)
                    loop->quit();
            },
            Qt::QueuedConnection);
    }

    std::atomic<bool> posted{false};
    double startHeldMs = 0;
    double endHeldMs = 0;
    bool lastResult = false;
    QEventLoop* loop = nullptr;
};

struct Result {
    bool ok = false;
    double wallMs = 0;
    double prescribedMs = 0;
    double uiGapMs = 0;
    double startHeldMs = 0;
    double endHeldMs = 0;
};

Result runOnce(int kind, CountingClock& clock, const QString& folder)
{
    Result result;
    KRV_Reset();
    ResetDeviceKinds();
    sim::SimBackend backend;
    backend.install();
    sim::SimDevice& device = backend.addDevice(kind);
    device.setUserIds(0x7A3D, 0x8789);
    const std::vector<uint8_t> image = sample::image(kind);
    device.setBootArea(std::vector<uint8_t>(image.begin(), image.begin() + device.bootAreaLength()));

    BenchPrompts prompts;
    prompts.chip = sample::chipName(kind) + QLatin1Char(' ');
    prompts.file = folder + (IsKv32Kind(kind) ? QStringLiteral("/bench.hex") : QStringLiteral("/bench.KV8"));
    QString error;
    if (!sample::writeFile(prompts.file, kind, image, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return result;
    }

    TimedDialog dlg;
    dlg.setPrompts(&prompts);
    dlg.OnInitDialog();
    dlg.show();
    QCoreApplication::processEvents();
    dlg.OnBnClickedLoadFile();
    if (!(dlg.m_byUiState & UIS_FIRMWARE_LOADED)) {
        std::fprintf(stderr, "kind %d: Load File did not load %s\n", kind, qPrintable(prompts.file));
        return result;
    }

    // The UI thread's pulse while the worker runs.
    QElapsedTimer pulse;
    double longestGapMs = 0;
    qint64 lastTickNs = -1;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (dlg.posted)
            return;
        const qint64 now = pulse.nsecsElapsed();
        if (lastTickNs >= 0)
            longestGapMs = std::max(longestGapMs, (now - lastTickNs) / 1e6);
        lastTickNs = now;
    });

    QEventLoop loop;
    dlg.loop = &loop;
    clock.takePrescribedMs();
    QElapsedTimer wall;
    wall.start();
    dlg.OnBnClickedStart();
    if (!dlg.m_bBusy) {
        std::fprintf(stderr, "kind %d: the run did not start\n", kind);
        return result;
    }
    pulse.start();
    ticker.start();
    loop.exec();
    ticker.stop();
    result.wallMs = wall.nsecsElapsed() / 1e6;
    result.prescribedMs = clock.takePrescribedMs();
    result.uiGapMs = longestGapMs;
    result.startHeldMs = dlg.startHeldMs;
    result.endHeldMs = dlg.endHeldMs;
    result.ok = dlg.lastResult && prompts.boxes == 0 && device.protocolErrors().empty();
    dlg.hide();
    return result;
}

// The UI thread's own CPU time in ms: unlike wall time, it does not count while other programs have
// the processor, so a loaded machine does not blur a cost of a few milliseconds.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Milliseconds of the UI thread that one line added by the completion takes, laying out, scrolling
// and painting included, with `lines` lines already in the list: the mean over a few completions.
double msPerLogLine(int lines)
{
    constexpr int kAdded = 20;
    KRV_Reset();
    CKV8F6130_ISPDlg dlg;
    BenchPrompts prompts;
    dlg.setPrompts(&prompts);
    dlg.OnInitDialog();
    dlg.show();
    QStringList earlier;
    earlier.reserve(lines);
    for (int i = 0; i < lines; ++i)
        earlier << (i % 2 ? dlg.m_strSuccessMsg : dlg.m_strStartMsg);
    dlg.m_lstLog.addItems(earlier);
    dlg.m_lstLog.scrollToBottom();
    QCoreApplication::processEvents();

    // The completion's 500 ms wait is prescribed; only what the window adds to it is measured.
    sim::ScopedVirtualClock clock;
    const double startMs = threadCpuMs();
    for (int i = 0; i < kAdded; ++i) {
        dlg.OnUpdateComplete(0, 1);
        QCoreApplication::processEvents();
    }
    const double ms = (threadCpuMs() - startMs) / kAdded;
    dlg.hide();
    if (dlg.m_lstLog.count() != lines + kAdded)
        std::fprintf(stderr, "message list: %d lines, expected %d\n", dlg.m_lstLog.count(), lines + kAdded);
    return ms;
}

int bareDialog(int argc, char** argv)
{
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.resize(600, 408);
    dialog.show();
    QTimer::singleShot(200, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("%ld\n", peakMemoryKb());
    return 0;
}

long bareDialogPeakKb(const char* program)
{
    QProcess child;
    child.start(QString::fromLocal8Bit(program), {QString::fromLatin1(kBareDialogArgument)});
    if (!child.waitForFinished(30000))
        return 0;
    return QString::fromLatin1(child.readAllStandardOutput()).trimmed().toLong();
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 2 && std::string(argv[1]) == kBareDialogArgument)
        return bareDialog(argc, argv);

    std::vector<int> kinds;
    for (int i = 1; i < argc; ++i) {
        const int kind = std::atoi(argv[i]);
        if (kind < 0 || kind >= KIND_COUNT || std::to_string(kind) != argv[i]) {
            std::fprintf(stderr, "not a chip kind: %s (0 to 12)\n", argv[i]);
            return 2;
        }
        kinds.push_back(kind);
    }
    if (kinds.empty())
        kinds = {KIND_KV8F6130, KIND_KV32F739};

    QApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    // The window's skin folder too: a benchmark leaves the user's own alone.
    SetTempPathOverride(folder.path());
    CountingClock clock(GetDelayClock());
    SetDelayClock(&clock);

    std::printf("whole run through the window, real clock, offscreen platform\n");
    std::printf("%-5s %10s %14s %9s %14s %14s %12s\n", "kind", "wall ms", "prescribed ms", "overhead",
                "UI gap ms", "Start held ms", "end held ms");
    bool allOk = true;
    double worstOverhead = 0, worstGap = 0;
    for (const int kind : kinds) {
        const Result r = runOnce(kind, clock, folder.path());
        const double overhead = r.prescribedMs > 0 ? r.wallMs / r.prescribedMs : 0.0;
        std::printf("%-5d %10.1f %14.1f %9.4f %14.2f %14.1f %12.1f%s\n", kind, r.wallMs, r.prescribedMs, overhead,
                    r.uiGapMs, r.startHeldMs, r.endHeldMs, r.ok ? "" : "  FAILED");
        std::fflush(stdout);
        allOk = allOk && r.ok;
        worstOverhead = std::max(worstOverhead, overhead);
        worstGap = std::max(worstGap, r.uiGapMs);
    }
    SetDelayClock(nullptr);
    KRV_Reset();
    // Taken before the message list is filled with 100k lines, which is not what a run costs.
    const long runKb = peakMemoryKb();

    std::printf("\nmessage list: one more line, with lines already in the list\n");
    std::printf("%-8s %12s\n", "lines", "ms per line");
    const int kLineCounts[] = {0, 10000, 100000};
    double perLineMs[std::size(kLineCounts)] = {};
    for (size_t i = 0; i < std::size(kLineCounts); ++i) {
        perLineMs[i] = msPerLogLine(kLineCounts[i]);
        std::printf("%-8d %12.3f\n", kLineCounts[i], perLineMs[i]);
        std::fflush(stdout);
    }
    KRV_Reset();

    const long bareKb = bareDialogPeakKb(argv[0]);
    std::printf("\noverhead over the prescribed waits: %.4f (goal: at most 1.03)\n", worstOverhead);
    std::printf("longest UI thread gap while the worker ran: %.2f ms (goal: under 50 ms)\n", worstGap);
    std::printf("  Start and the completion hold the UI thread for their own prescribed waits (200 ms and\n"
                "  500 ms, each slept and then busy-waited) besides.\n");
    std::printf("message list, cost per line at 100k lines over that at 0: %.2f (goal: at most 3)\n",
                perLineMs[0] > 0 ? perLineMs[2] / perLineMs[0] : 0.0);
    if (bareKb > 0)
        std::printf("peak memory: %.1f MB, a bare Qt dialog %.1f MB, ratio %.2f (goal: under 1.5)\n", runKb / 1024.0,
                    bareKb / 1024.0, double(runKb) / double(bareKb));
    else
        std::printf("peak memory: %.1f MB (the bare dialog could not be measured)\n", runKb / 1024.0);
    return allOk ? 0 : 1;
}
