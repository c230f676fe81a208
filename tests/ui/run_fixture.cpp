/*
 * Gives each test the real window driven against the simulated backend, and takes it down in an
 * order that lets a running worker finish before its devices vanish. SetUp resets the device
 * layer, installs the backend, builds and shows the dialog, and gives it distinct log lines.
 * TearDown releases the clock, waits for idle, then destroys the dialog before uninstalling. The
 * helpers either drive the window through its buttons and scripted prompts or set members the way
 * Load File would. The shared image member ties writeFirmware to the boot areas of devices added
 * before or after it.
 */
#include "run_fixture.h"

#include "chip_catalogue.h"
#include "krv_hid.h"
#include "private_profile.h"
#include "sample_firmware.h"
#include "rolling_code.h"
#include "sim_chip_table.h"
#include "update_job.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

void RunFixture::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    KRV_Reset();
    ResetDeviceKinds();
    backend.install();
    // A dialog handed over by setDialog before SetUp is kept; the default one is made only when
    // none exists.
    if (!m_dlg)
        m_dlg = std::make_unique<CKV8F6130_ISPDlg>();
    m_dlg->setPrompts(&prompts);
    m_dlg->OnInitDialog();
    // The skin sets these (empty where it has none): distinct lines make the log tell.
    m_dlg->m_strStartMsg = QStringLiteral("Start program");
    m_dlg->m_strSuccessMsg = QStringLiteral("Program successfully");
    m_dlg->m_strFailMsg = QStringLiteral("Program fail");
    m_dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
}

void RunFixture::TearDown()
{
    // A run left going is seen through before the devices go.
    clock.release();
    // Release comes first: a clock still holding would keep m_bBusy set until the timeout, and the
    // dialog would then be destroyed under a live run.
    EXPECT_TRUE(waitForIdle());
    m_dlg.reset();
    prompts.onBox = nullptr;
    // Uninstalled only after the dialog is gone, since destroying it can still wait on a worker
    // that uses these devices.
    backend.uninstall();
    KRV_Reset();
    ResetDeviceKinds();
}

RunFixture::SwappedBackend::SwappedBackend(RunFixture& fixture)
    : m_fixture(fixture)
{
    // Installed over the fixture's backend, and the device table cleared, so that the search finds
    // only this scope's devices.
    install();
    KRV_Reset();
}

RunFixture::SwappedBackend::~SwappedBackend()
{
    // Same order as TearDown: the run is seen through on this backend before it is uninstalled and
    // the fixture's one comes back.
    m_fixture.clock.release();
    EXPECT_TRUE(m_fixture.waitForIdle());
    KRV_Reset();
    uninstall();
    m_fixture.backend.install();
}

void RunFixture::setDialog(std::unique_ptr<CKV8F6130_ISPDlg> dialog)
{
    m_dlg = std::move(dialog);
}

sim::SimDevice& RunFixture::addDevice(int kind, sim::DeviceMode mode)
{
    sim::SimDevice& device = backend.addDevice(kind, mode);
    device.setUserIds(0x7A3D, 0x8789);
    // Copies the first bootAreaLength bytes of image, which must be at least that long; with no
    // firmware written yet, the boot area is left as it is.
    if (!image.empty())
        device.setBootArea(std::vector<uint8_t>(image.begin(), image.begin() + device.bootAreaLength()));
    return device;
}

QString RunFixture::writeFirmware(int kind, const QString& name, unsigned seed)
{
    image = sample::image(kind, 0, seed);
    const QString path =
        dir.filePath(name.isEmpty() ? (IsKv32Kind(kind) ? QStringLiteral("app.hex") : QStringLiteral("app.KV8")) : name);
    QString error;
    EXPECT_TRUE(sample::writeFile(path, kind, image, &error)) << error.toStdString();
    // Devices added before this call get the new image's boot bytes as well.
    for (int i = 0; i < backend.deviceCount(); ++i) {
        sim::SimDevice& device = backend.device(i);
        device.setBootArea(std::vector<uint8_t>(image.begin(), image.begin() + device.bootAreaLength()));
    }
    return path;
}

void RunFixture::loadFile(const QString& chip, const QString& path)
{
    // Queued before the click, so the chip list and then the file dialog that Load File opens take
    // these answers in order.
    prompts.chipListAnswers.push_back([chip](Chip_List& list) {
        list.m_strChip = chip;
        return IDOK;
    });
    prompts.fileAnswers.push_back(path);
    QTest::mouseClick(&dlg().m_btnLoadFile, Qt::LeftButton);
}

void RunFixture::setLoaded(const QString& chip, const QString& path)
{
    dlg().m_dlgChipList.m_strChip = chip;
    dlg().m_strSelectedChip = chip;
    dlg().m_strFilePath = path;
    // The image length is the file's size on disk, as for a KV8 file.
    dlg().m_nImageLength = int(QFileInfo(path).size());
    // The OR keeps the other state bits; RefreshControls then applies them to the controls.
    dlg().m_byUiState |= UIS_FIRMWARE_LOADED;
    dlg().RefreshControls();
}

QString RunFixture::writeRollingIni(const QString& firmwarePath, const QString& address, const QString& wordLength,
                                    const QString& count, const QString& step)
{
    const QString ini = FindRollingCodeIni(firmwarePath).path;
    const QString section = QStringLiteral("Rolling Code");
    EXPECT_TRUE(WritePrivateProfileString(section, QStringLiteral("Address"), address, ini));
    EXPECT_TRUE(WritePrivateProfileString(section, QStringLiteral("Word_Length"), wordLength, ini));
    EXPECT_TRUE(WritePrivateProfileString(section, QStringLiteral("Count"), count, ini));
    EXPECT_TRUE(WritePrivateProfileString(section, QStringLiteral("Step"), step, ini));
    dlg().m_strIniPath = ini;
    dlg().m_bRollingEnabled = 1;
    dlg().m_chkRollingCode.setChecked(true);
    return ini;
}

void RunFixture::pressStart()
{
    QTest::mouseClick(&dlg().m_btnStart, Qt::LeftButton);
    EXPECT_TRUE(waitForIdle());
}

bool RunFixture::startHeldAtErase()
{
    // The hold uses kind 0's erase-step delay, so this helper only fits runs of kind-0 delay
    // class.
    clock.holdAt(g_DelayClass[g_KindDelayClass[0]].EraseStepMs);
    QTest::mouseClick(&dlg().m_btnStart, Qt::LeftButton);
    // Returns false at once if the click did not make the window busy; otherwise it waits up to 60
    // s for the worker to reach the hold.
    return dlg().m_bBusy && QTest::qWaitFor([this] { return clock.holding(); }, 60000);
}

bool RunFixture::waitForIdle(int timeoutMs)
{
    // Waits for events rather than polling: each of the worker's calls wakes the loop at once.
    QTimer tick;
    // The 20 ms tick wakes WaitForMoreEvents even when nothing else happens, so the deadline is
    // still checked.
    tick.start(20);
    const QDeadlineTimer deadline(timeoutMs);
    while (m_dlg && m_dlg->m_bBusy && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // A destroyed dialog counts as idle.
    return !m_dlg || !m_dlg->m_bBusy;
}

QStringList RunFixture::logLines() const
{
    QStringList lines;
    for (int i = 0; i < m_dlg->m_lstLog.count(); ++i)
        lines << m_dlg->m_lstLog.item(i)->text();
    return lines;
}

std::vector<QString> RunFixture::boxTexts() const
{
    std::vector<QString> texts;
    for (const ScriptedPrompts::Box& box : prompts.boxes)
        texts.push_back(box.text);
    return texts;
}

testing::AssertionResult RunFixture::flashHolds(const sim::SimDevice& device, const std::vector<uint8_t>& image)
{
    const sim::SimChipVariant* variant = sim::simChipVariant(device.kind(), device.variant());
    // Only verifyLength bytes are compared; image.at throws if the image is shorter than that.
    const uint32_t length = variant->verifyLength;
    const std::vector<uint8_t> flash = device.flash(0, length);
    for (uint32_t i = 0; i < length; ++i) {
        if (flash[i] != image.at(i))
            return testing::AssertionFailure() << "flash byte 0x" << std::hex << i << " is 0x" << int(flash[i])
                                               << ", the image has 0x" << int(image[i]);
    }
    return testing::AssertionSuccess();
}

void whenModal(std::function<void(QWidget*)> script)
{
    // Queued with zero delay, it runs from the next event loop to spin, which is the modal's own
    // loop when the caller opens one straight after.
    QTimer::singleShot(0, qApp, [script] { script(QApplication::activeModalWidget()); });
}
