// Device Info against simulated devices running their user firmware.
#include "chip_catalogue.h"
#include "krv_hid.h"
#include "run_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class DeviceInfoTest : public RunFixture {
protected:
    void builtIn(const QString& chip)
    {
        // Built-in mode is what makes the Device Info click query a device. The file-mode test
        // shows that a click without it changes nothing.
        dlg().m_bBuiltInFirmware = 1;
        dlg().m_strChipName = chip;
    }
    // Texts on the screen before the click, so that a change shows.
    void showTexts(const QString& vid, const QString& pid, const QString& rev)
    {
        dlg().m_strVidText = vid;
        dlg().m_strPidText = pid;
        dlg().m_strRevText = rev;
        // Pushes the member strings into the edit boxes, so shown() reads the starting texts from
        // the screen.
        dlg().UpdateData(false);
    }
    void click() { dlg().m_btnDeviceInfo.click(); }
    // Reads the edit widgets rather than the m_str members, so the checks cover what the user
    // sees.
    QStringList shown() { return {dlg().m_edtVidText.text(), dlg().m_edtPidText.text(), dlg().m_edtRevText.text()}; }
    // Keeps only Set-direction entries, the transfers sent to the device, in the order they were
    // logged.
    static std::vector<sim::LogEntry> requests(const sim::SimDevice& device)
    {
        std::vector<sim::LogEntry> sets;
        for (const sim::LogEntry& entry : device.log())
            if (entry.direction == sim::Direction::Set)
                sets.push_back(entry);
        return sets;
    }
    static const QStringList kEmpty;
};

// Comparing QStrings matches by content, so these null strings equal the empty text of a cleared
// edit.
const QStringList DeviceInfoTest::kEmpty{QString(), QString(), QString()};

// The request's fixed bytes. The tests pad it with zeros to one less than g_nReportLength.
const std::vector<uint8_t> kRequestHead{0xAA, 0x55, 0xA5, 0x5A, 0xFF, 0x00, 0x33, 0x01};

}  // namespace

TEST_F(DeviceInfoTest, TheRevWordBesideTheIdsOfTheEdits)
{
    builtIn(QStringLiteral("KV8F61R48B"));
    sim::SimDevice& device = addDevice(KIND_KV8F61R48B);
    struct Case {
        uint16_t rev;
        const char* text;
    };
    // The rev is shown in uppercase hex with at least two digits: 0x0001 → "0x01", 0x0100 →
    // "0x100", 0 → "0x00".
    for (const Case& c : {Case{0x0001, "0x01"}, Case{0x0100, "0x100"}, Case{0xABCD, "0xABCD"}, Case{0x0000, "0x00"}}) {
        SCOPED_TRACE(c.text);
        device.configure([&](sim::SimDeviceConfig& config) { config.rev = c.rev; });
        // The log and the recorded waits are cleared on each pass, so the checks cover only this
        // click.
        device.clearLog();
        clock.clearWaits();
        click();
        EXPECT_EQ(shown(), (QStringList{QStringLiteral("0x7A3D"), QStringLiteral("0x8789"), QString::fromLatin1(c.text)}));
        // Kind 12 speaks in 64-byte reports: the whole request arrives.
        EXPECT_EQ(g_nReportLength, 65);
        const std::vector<sim::LogEntry> sets = requests(device);
        ASSERT_EQ(sets.size(), 1u) << device.logText();
        EXPECT_EQ(sets[0].kind, sim::TransferKind::UserRequest);
        std::vector<uint8_t> request = kRequestHead;
        request.resize(64, 0);
        EXPECT_EQ(sets[0].payload, request);
        // Exactly one wait, of 10, is recorded between the request and the reply.
        EXPECT_EQ(clock.waits(), std::vector<uint32_t>{10});
    }
    // The query leaves the device in its user firmware, with no jump to boot code.
    EXPECT_EQ(device.bootJumps(), 0);
    EXPECT_TRUE(device.protocolErrors().empty());
}

TEST_F(DeviceInfoTest, ReportLengthFollowsTheBuiltInModel)
{
    struct Case {
        const char* chip;
        int kind;
        int reportLength;
    };
    // A name that is no known model gets the 9-byte report length, like the 8-bit model.
    const Case cases[] = {
        {"KV8F6131", KIND_KV8F6130, 9},
        {"KV32F73x", KIND_KV32F739, 65},
        {"NOT A MODEL", KIND_KV8F6130, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        builtIn(QString::fromLatin1(c.chip));
        sim::SimDevice& device = addDevice(c.kind);
        device.configure([](sim::SimDeviceConfig& config) { config.rev = 0x1234; });
        click();
        EXPECT_EQ(g_nReportLength, c.reportLength);
        EXPECT_EQ(shown(), (QStringList{QStringLiteral("0x7A3D"), QStringLiteral("0x8789"), QStringLiteral("0x1234")}));
        const std::vector<sim::LogEntry> sets = requests(device);
        ASSERT_EQ(sets.size(), 1u) << device.logText();
        // A device with an 8-byte report receives the request's first 8 bytes.
        std::vector<uint8_t> request = kRequestHead;
        // For example, 9 gives 8 bytes, which is exactly kRequestHead, and 65 gives the head plus
        // 56 zeros.
        request.resize(size_t(c.reportLength - 1), 0);
        EXPECT_EQ(sets[0].payload, request);
        // Removes this case's device before the next case adds its own.
        device.disappear();
    }
}

TEST_F(DeviceInfoTest, FileModeAndABusyWindowChangeNothing)
{
    sim::SimDevice& device = addDevice(KIND_KV8F61R48B);
    showTexts(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
    // Saved so the test can show that neither click touched the report length.
    const int reportLength = g_nReportLength;

    click();  // file mode
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));

    builtIn(QStringLiteral("KV8F61R48B"));
    // The busy flag is set only around this click, so it does not affect any later step.
    dlg().m_bBusy = 1;
    click();
    dlg().m_bBusy = 0;
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));

    // No open and no log entries: neither click reached the device at all.
    EXPECT_EQ(device.openCount(), 0);
    EXPECT_TRUE(device.log().empty());
    EXPECT_EQ(g_nReportLength, reportLength);
}

TEST_F(DeviceInfoTest, ADeviceInItsBootCodeIsNotAsked)
{
    builtIn(QStringLiteral("KV8F61R48B"));
    sim::SimDevice& device = addDevice(KIND_KV8F61R48B, sim::DeviceMode::Boot);
    showTexts(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
    click();
    // The device is recognised as being in boot code, the texts are emptied, and it gets no
    // request.
    EXPECT_TRUE(dlg().m_bFoundInIspMode);
    EXPECT_EQ(shown(), kEmpty);
    EXPECT_TRUE(requests(device).empty()) << device.logText();
}

TEST_F(DeviceInfoTest, NoDeviceOrAFailedTransferEmptiesTheTexts)
{
    builtIn(QStringLiteral("KV8F61R48B"));
    struct Case {
        const char* what;
        bool device;
        sim::Match fault;
    };
    const Case cases[] = {
        {"no device", false, sim::Match::AnyTransfer},
        {"request not sent", true, sim::Match::AnySet},
        {"reply not read", true, sim::Match::AnyGet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.device) {
            sim::SimDevice& device = addDevice(KIND_KV8F61R48B);
            device.configure([](sim::SimDeviceConfig& config) { config.rev = 0x0042; });
            device.addTransferFault({c.fault, sim::kAnyCode, 0, 1});
        }
        showTexts(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
        click();
        EXPECT_EQ(shown(), kEmpty);
        EXPECT_EQ(dlg().m_strVidText, QString());
        EXPECT_EQ(dlg().m_strRevText, QString());
        // Removes every device, so the next case starts with none present.
        for (int i = 0; i < backend.deviceCount(); ++i)
            backend.device(i).disappear();
    }
}
