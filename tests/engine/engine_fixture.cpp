/*
 * Sets up and tears down each engine test, and builds the expected progress positions and delay
 * lists that tests compare against. SetUp resets the access layer and kind table, installs the
 * simulated backend, zeroes both device firmware versions and installs the fixture option page.
 * TearDown undoes the same state so that nothing leaks between tests. The call order in prepare
 * matters: a device must exist before openDevices searches for it. loadImage presets the boot area
 * only of devices already added, and fillJob builds the job that image() later reads its kind
 * from.
 */
#include "engine_fixture.h"

#include "option_page.h"

#include <random>

void EngineFixture::SetUp()
{
    KRV_Reset();
    ResetDeviceKinds();
    backend.install();
    // Both slots are cleared so a version left by another test cannot be taken for a device's
    // reply.
    g_dwDeviceFwVersion[0] = g_dwDeviceFwVersion[1] = 0;
    const std::array<uint8_t, 512> page = fixtureOptionPage();
    InstallOptionPage(page.data());
    // The recording window tracks savedUiState, which fillJob also hands to the job.
    window.watch(&savedUiState);
}

void EngineFixture::TearDown()
{
    backend.uninstall();
    KRV_Reset();
    ResetDeviceKinds();
}

sim::SimDevice& EngineFixture::addDevice(int kind, int variant)
{
    sim::SimDevice& device = backend.addDevice(kind, sim::DeviceMode::User);
    device.setVariant(variant);
    return device;
}

void EngineFixture::openDevices(int kind)
{
    // The report length must be set before the search, because kinds differ between 8- and 64-byte
    // payloads.
    KRV_Set_ReportLength(ReportPayloadForKind(kind));
    // ASSERT_EQ here returns only from this helper. A caller that goes on after a failed open runs
    // without opened devices.
    ASSERT_EQ(KRV_Open_HID(0x7A3D, 0x7903), 0);
}

uint32_t EngineFixture::imageVersion(int kind, int variant) const
{
    return sim::simDefaultVersion(kind, variant);
}

void EngineFixture::loadImage(int kind, int variant, unsigned seed)
{
    // A fixed seed yields the same image on every run, so failures reproduce.
    std::mt19937 random(seed);
    uint8_t* buffer = IsKv32Kind(kind) ? g_byKV32Image : g_byKV8Image;
    const uint32_t size = ImageBufferSize(buffer);
    for (uint32_t i = 0; i < size; ++i)
        buffer[i] = static_cast<uint8_t>(random());
    // Only 8-bit kinds get the version and option bytes; 32-bit images stay fully random.
    if (!IsKv32Kind(kind)) {
        // The record is ChipInfoBase plus variant. For example, kind 1 (base 2) with variant 1
        // uses record 3.
        const ChipInfo& info = g_ChipInfo[g_DeviceKind[kind].ChipInfoBase + variant];
        const uint32_t version = imageVersion(kind, variant);
        for (int b = 0; b < 4; ++b)
            buffer[2 * info.FwVersionWord + b] = static_cast<uint8_t>(version >> (8 * b));
        for (int b = 0; b < 8; ++b)
            buffer[2 * info.OptionWord + b] = kImageOption[b];
    }
    // Start reads the image through this pointer, and image() reads it back by job.Kind.
    g_DeviceKind[kind].ImageBuffer = buffer;
    for (int d = 0; d < backend.deviceCount(); ++d) {
        sim::SimDevice& device = backend.device(d);
        // Each device's boot area is a copy of the first bootAreaLength() bytes. This needs that
        // length to be no more than the buffer size.
        device.setBootArea(std::vector<uint8_t>(buffer, buffer + device.bootAreaLength()));
    }
}

void EngineFixture::fillJob(int kind, int mask)
{
    job = MakeUpdateJob(kind, mask, 0x7A3D, 0x7903, &isp, {&window, kProgressId, kListId, kStatusId}, password,
                        &savedUiState);
}

sim::SimDevice& EngineFixture::prepare(int kind, int variant)
{
    sim::SimDevice& device = addDevice(kind, variant);
    openDevices(kind);
    loadImage(kind, variant);
    fillJob(kind);
    return device;
}

std::vector<uint8_t> EngineFixture::imageBytes(uint32_t offset, uint32_t length) const
{
    const uint8_t* buffer = image();
    // No bounds check is made. offset + length must stay within the image of job.Kind.
    return std::vector<uint8_t>(buffer + offset, buffer + offset + length);
}

sim::Trace EngineFixture::trace(const sim::SimDevice& device) const
{
    return sim::merge({sim::traceOf(device), sim::traceOf(clock), window.trace()});
}

std::vector<int> erasePositions()
{
    // This gives 101 positions: 0, then each of 1 to 100.
    std::vector<int> out{0};
    for (int i = 1; i <= 100; ++i)
        out.push_back(i);
    return out;
}

std::vector<int> programPositions(int n, int scale, bool endAt100)
{
    std::vector<int> out{0};
    for (int i = 0; i < n; ++i)
        out.push_back(scale * i / n + 1);
    if (endAt100)
        out.push_back(100);
    return out;
}

std::vector<int> concat(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Waits& Waits::add(std::initializer_list<uint32_t> ms)
{
    m_list.insert(m_list.end(), ms.begin(), ms.end());
    return *this;
}

Waits& Waits::repeat(int times, std::initializer_list<uint32_t> ms)
{
    for (int i = 0; i < times; ++i)
        add(ms);
    return *this;
}

Waits& Waits::append(const Waits& other)
{
    m_list.insert(m_list.end(), other.m_list.begin(), other.m_list.end());
    return *this;
}

std::vector<int> commandsFrom(const sim::SimDevice& device, size_t first)
{
    const std::vector<int> codes = device.commandCodes();
    // A start past the end gives an empty list rather than an invalid range.
    return first >= codes.size() ? std::vector<int>{} : std::vector<int>(codes.begin() + first, codes.end());
}

std::string describe(const sim::SimDevice& device)
{
    std::string text;
    for (const std::string& error : device.protocolErrors())
        text += "protocol error: " + error + '\n';
    const std::string log = device.logText();
    // The tail of the log is where a run went wrong.
    text += log.size() > 4000 ? "...\n" + log.substr(log.size() - 4000) : log;
    return text;
}

std::array<uint8_t, 512> fixtureOptionPage()
{
    // The regions are laid out back to back: the pattern up to 0x16C, 18 bytes to 0x17E, 34 words
    // to 0x1C2, 23 bytes to 0x1D9, 7 bytes to 0x1E0, 8 words to 0x1F0, then fill to 0x200.
    std::array<uint8_t, 512> page{};
    for (int i = 0; i < 0x16C; ++i)
        page[i] = static_cast<uint8_t>(0x5A ^ (i * 7));
    // Device descriptor, packed: USB 1.1, endpoint 0 of 8 bytes, 7A3D:7800, one configuration.
    const uint8_t device[18] = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08, 0x3D,
                                0x7A, 0x00, 0x78, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01};
    std::copy(std::begin(device), std::end(device), page.begin() + 0x16C);
    // Configuration, interface, HID and endpoint descriptors, one byte per program word.
    const uint8_t config[34] = {0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,   // configuration
                                0x09, 0x04, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00,   // interface
                                0x09, 0x21, 0x10, 0x01, 0x00, 0x01, 0x22, 0x17, 0x00,   // HID, 23-byte report
                                0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x0A};              // interrupt IN
    // Each descriptor byte takes a program word, low byte first with a zero high byte.
    for (int i = 0; i < 34; ++i) {
        page[0x17E + 2 * i] = config[i];
        page[0x17E + 2 * i + 1] = 0;
    }
    // Report descriptor: vendor page, one 8-byte input and one 8-byte feature report, no ID.
    const uint8_t report[23] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
                                0x75, 0x08, 0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0xB1, 0x02, 0xC0};
    std::copy(std::begin(report), std::end(report), page.begin() + 0x1C2);
    const uint8_t strings[7] = {0x00, 0x04, 0x03, 0x09, 0x04, 0x00, 0x00};  // zero, string 0, one word
    std::copy(std::begin(strings), std::end(strings), page.begin() + 0x1D9);
    for (int k = 0; k < 8; ++k) {
        // Word k holds the single bit 1 << k, giving 0x01 through 0x80.
        page[0x1E0 + 2 * k] = static_cast<uint8_t>(1 << k);
        page[0x1E0 + 2 * k + 1] = 0;
    }
    for (int i = 0x1F0; i < 0x200; ++i)
        page[i] = 0xEE;
    return page;
}
