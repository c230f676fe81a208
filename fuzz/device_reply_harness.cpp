#include "device_reply_harness.h"

#include "chip_catalogue.h"
#include "delay.h"
#include "isp_command.h"
#include "krv_hid.h"
#include "option_page.h"
#include "run_window.h"
#include "update_job.h"
#include "update_worker.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "device replies: %s\n", what);
    std::fflush(stderr);
    __builtin_trap();
}

constexpr uint8_t kAck[4] = {0xFA, 0xFA, 0xFA, 0xFA};
constexpr uint8_t kBusy[4] = {0xF0, 0xF0, 0xF0, 0xF0};
constexpr uint8_t kBootJumpHead[7] = {0xAA, 0x55, 0xA5, 0x5A, 0xFF, 0x00, 0x33};
constexpr uint32_t kFlashSize = 0x10000;
constexpr uint32_t kPageSize = 512;
constexpr uint16_t kPolledForeignPid = 0x7509;

enum class Family { Direct, Polled, Wide };

Family familyOf(int kind)
{
    if (kind == KIND_KV8F61R50)
        return Family::Polled;
    return IsKv32Kind(kind) ? Family::Wide : Family::Direct;
}

uint8_t byteOf(uint32_t word, int index)
{
    return static_cast<uint8_t>(word >> (8 * index));
}

void putWord(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void putDword(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = byteOf(value, i);
}

uint32_t getDword(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// The device's own sums, kept apart from the tool's.
uint16_t byteSum16(const uint8_t* data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += data[i];
    return static_cast<uint16_t>(sum);
}

uint16_t wordSum16(const uint8_t* data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += uint32_t(data[i]) | uint32_t(data[i + 1]) << 8;
    return static_cast<uint16_t>(sum);
}

// Record index of a kind's variant, -1 past the table.
int recordOf(int kind, int variant)
{
    const int index = g_DeviceKind[kind].ChipInfoBase + variant;
    return index < CHIP_INFO_COUNT ? index : -1;
}

// The most data reports a run of the kind can announce: those of its variants 0 and 1.
int largestPacketCount(int kind)
{
    int n = 0;
    for (int variant = 0; variant < 2; ++variant) {
        const int index = recordOf(kind, variant);
        if (index >= 0)
            n = std::max<int>(n, g_ChipInfo[index].PacketCount);
    }
    return n;
}

class InputBytes {
public:
    InputBytes(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    std::optional<uint8_t> take()
    {
        if (m_at >= m_size)
            return std::nullopt;
        return m_data[m_at++];
    }
    uint8_t takeOr(uint8_t fallback) { return take().value_or(fallback); }
    size_t consumed() const { return m_at; }
    size_t left() const { return m_size - m_at; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Waits take no time; the count of them is bounded per run.
class CountingClock final : public DelayClock {
public:
    void requested(uint32_t) override
    {
        if (++m_calls > m_limit)
            broken("more waits than the run can need");
    }
    void sleep(uint32_t ms) override { m_now += ms; }
    int64_t frequency() override { return 1000; }
    int64_t counter() override { return ++m_now; }

    void start(int64_t limit)
    {
        m_calls = 0;
        m_limit = limit;
    }

private:
    int64_t m_now = 0;
    int64_t m_calls = 0;
    int64_t m_limit = 0;
};

class FuzzWindow final : public RunWindow {
public:
    explicit FuzzWindow(bool answerYes)
        : m_answerYes(answerYes)
    {
    }
    void sendProgressPos(int, int pos) override
    {
        if (pos < 0 || pos > 100)
            broken("a progress position outside 0 to 100");
    }
    void setControlText(int, const QString&) override {}
    int messageBox(const QString&, const QString&, unsigned style) override
    {
        if (style != MB_YESNO)
            return IDOK;
        if (!m_answerYes)
            m_answeredNo = true;
        return m_answerYes ? IDYES : IDNO;
    }
    void postUpdateComplete(bool) override {}

    bool answeredNo() const { return m_answeredNo; }

private:
    bool m_answerYes;
    bool m_answeredNo = false;
};

// What the device owes the tool for one command: the reply that the tool reads for it.
struct Obligation {
    enum class Type {
        Reply,        // header echo; the acknowledgement too when statusTest
        EraseResult,  // the chip erase's answer, read later
        ChipSum,      // checksum of the verify range
        PageSum,      // checksum of one 512-byte page
        DataAck,      // polled set: byte 4 of a read after a data report
        WideStatus,   // 64-byte set: checksum in bytes 8 and 9 of a status report
    };
    enum class Value { None, Version, Option };

    Type type = Type::Reply;
    uint8_t header[4] = {};
    bool statusTest = false;
    Value value = Value::None;
    int part = 0;            // Option: the 4-byte part
    uint32_t pageByte = 0;   // PageSum: flash byte where the page starts
    bool blankCheck = false; // ChipSum, WideStatus: asked while the flash was freshly erased
    int reads = 0;
    bool accepted = false;   // the last read was an accepting reply
    bool retried = false;    // Enter ISP Mode sent again after this one
};

class ReplyDevice final : public HidBackend {
public:
    ReplyDevice(int kind, const DeviceReplySetup& setup, InputBytes& input, const uint8_t* image)
        : m_kind(kind)
        , m_family(familyOf(kind))
        , m_payload(ReportPayloadForKind(kind))
        , m_dataSize(kind > 8 ? 64u : 8u)
        , m_setup(setup)
        , m_input(input)
        , m_flash(kFlashSize, 0x00)
    {
        // Each data report goes out once among a few dozen commands and at most 72 page reports; a
        // report is read for its acknowledgement at most 3 times, a command polled at most 50 times.
        const int n = largestPacketCount(kind);
        m_sendLimit = n + 256;
        m_readLimit = 3 * n + 1024;
        // The boot code's own first bytes, which the tool never sends but the verify sum covers.
        const uint32_t boot = m_family == Family::Polled ? 8 : (m_payload == 8 ? 16 : 0);
        std::copy_n(image, boot, m_flash.begin());
        m_bootArea = boot;
    }

    std::vector<std::string> enumerate(HidInterfaceClass cls) override
    {
        if (cls != HidInterfaceClass::Hid)
            return {};
        return {"fuzz"};
    }
    std::unique_ptr<HidDeviceHandle> open(const std::string& path, bool) override;

    bool set(const uint8_t* report, size_t length);
    bool get(uint8_t* report, size_t length);

    int sends() const { return m_sends; }
    int reads() const { return m_reads; }
    const std::vector<Obligation>& obligations() const { return m_obligations; }
    const std::vector<uint8_t>& flash() const { return m_flash; }
    std::optional<uint32_t> version1() const { return m_version1; }
    uint32_t version2() const { return m_version2; }
    int record() const;

private:
    void dataReport(const uint8_t* payload, size_t size);
    void command(const uint8_t* frame);
    int add(Obligation obligation);
    void chipErase();
    void pageErase(uint32_t wordAddress, uint32_t pages);
    std::optional<uint16_t> chipSum() const;
    int readLimit(const Obligation& obligation) const;
    std::array<uint8_t, 64> soundReply(const Obligation& obligation) const;
    bool accepts(const Obligation& obligation, const uint8_t* reply) const;

    const int m_kind;
    const Family m_family;
    const int m_payload;
    const uint32_t m_dataSize;
    const DeviceReplySetup& m_setup;
    InputBytes& m_input;
    std::vector<uint8_t> m_flash;
    uint32_t m_bootArea = 0;
    bool m_erased = false;  // chip erased and nothing written since

    int m_sends = 0;
    int m_reads = 0;
    int m_sendLimit = 0;
    int m_readLimit = 0;

    std::vector<Obligation> m_obligations;
    int m_current = -1;  // what the next read answers
    int m_pending = -1;  // polled set: what the next poll reports on
    int m_dataLeft = 0;
    int m_armedData = 0;  // polled set: announced, taken once Enable Program was polled
    uint32_t m_dataByte = 0;
    std::optional<uint32_t> m_version1;  // from the last version reply whose header echoed
    uint32_t m_version2 = 0;
};

class ReplyHandle final : public HidDeviceHandle {
public:
    ReplyHandle(ReplyDevice& device, const DeviceReplySetup& setup, int payload)
        : m_device(device)
        , m_setup(setup)
        , m_payload(payload)
    {
    }
    bool getAttributes(uint16_t& vendorId, uint16_t& productId, uint16_t& version) override
    {
        vendorId = m_setup.vid;
        productId = m_setup.pid;
        version = 0x0100;
        return true;
    }
    bool getCaps(HidCaps& caps) override
    {
        caps = HidCaps{static_cast<uint16_t>(m_payload + 1), 1, 0};
        return true;
    }
    bool setFeature(const uint8_t* report, size_t length) override { return m_device.set(report, length); }
    bool getFeature(uint8_t* report, size_t length) override { return m_device.get(report, length); }

private:
    ReplyDevice& m_device;
    const DeviceReplySetup& m_setup;
    int m_payload;
};

std::unique_ptr<HidDeviceHandle> ReplyDevice::open(const std::string& path, bool)
{
    if (path != "fuzz")
        return nullptr;
    return std::make_unique<ReplyHandle>(*this, m_setup, m_payload);
}

int ReplyDevice::record() const
{
    if (!m_version1)
        return -1;
    return recordOf(m_kind, byteOf(*m_version1, m_family == Family::Wide ? 2 : 3));
}

int ReplyDevice::add(Obligation obligation)
{
    m_obligations.push_back(obligation);
    return int(m_obligations.size()) - 1;
}

void ReplyDevice::chipErase()
{
    std::fill(m_flash.begin() + m_bootArea, m_flash.end(), uint8_t(0xFF));
    m_erased = true;
}

void ReplyDevice::pageErase(uint32_t wordAddress, uint32_t pages)
{
    const uint32_t from = std::min(2 * wordAddress, kFlashSize);
    const uint32_t to = std::min<uint64_t>(uint64_t(from) + uint64_t(kPageSize) * pages, kFlashSize);
    std::fill(m_flash.begin() + from, m_flash.begin() + to, uint8_t(0xFF));
}

bool ReplyDevice::set(const uint8_t* report, size_t length)
{
    if (++m_sends > m_sendLimit)
        broken("more sends than the run can need");
    if (length < 9)
        return true;
    const uint8_t* payload = report + 1;
    const size_t size = length - 1;
    if (m_dataLeft > 0) {
        dataReport(payload, size);
        return true;
    }
    if (std::memcmp(payload, kBootJumpHead, sizeof kBootJumpHead) == 0) {
        m_current = -1;
        return true;
    }
    if (payload[1] == 0xAA && payload[2] == 0x55) {
        command(payload);
        return true;
    }
    m_current = -1;
    return true;
}

void ReplyDevice::dataReport(const uint8_t* payload, size_t size)
{
    // Flash bits only clear: what lands on bytes that were not erased is ANDed in.
    const size_t n = std::min<size_t>(m_dataSize, size);
    for (size_t i = 0; i < n && m_dataByte + i < kFlashSize; ++i)
        m_flash[m_dataByte + i] &= payload[i];
    m_dataByte += m_dataSize;
    --m_dataLeft;
    m_erased = false;
    m_current = -1;
    if (m_family == Family::Polled) {
        Obligation ack;
        ack.type = Obligation::Type::DataAck;
        m_current = add(ack);
    } else if (m_family == Family::Wide && m_dataLeft == 0) {
        Obligation status;
        status.type = Obligation::Type::WideStatus;
        const uint8_t header[4] = {0x05, 0xAA, 0x55, 0x00};
        std::memcpy(status.header, header, 4);
        m_current = add(status);
    }
}

void ReplyDevice::command(const uint8_t* frame)
{
    const uint8_t code = frame[0];
    const uint16_t address = uint16_t(frame[4] | frame[5] << 8);
    Obligation next;
    std::memcpy(next.header, frame, 4);
    bool owes = true;

    if (m_family == Family::Wide) {
        switch (code) {
        case 0x01:
            next.value = Obligation::Value::Version;
            break;
        case 0x04:
            chipErase();
            next.type = Obligation::Type::WideStatus;
            next.blankCheck = true;
            break;
        case 0x05:
            next.statusTest = true;
            m_dataByte = getDword(frame + 4);
            m_dataLeft = frame[8] | frame[9] << 8;
            break;
        default:  // 02 and 03 are answered in no report; 07 leaves the boot code
            owes = false;
        }
        m_current = owes ? add(next) : -1;
        return;
    }

    const bool polled = m_family == Family::Polled;
    if (polled && code == 0x2A) {
        // The poll reports on the command sent before it.
        m_current = m_pending;
        m_pending = -1;
        m_dataLeft = m_armedData;
        m_armedData = 0;
        return;
    }
    const uint8_t base = polled ? 0x20 : 0x00;
    switch (code - base) {
    case 0x00:  // Enter ISP Mode (polled); its status is not tested
        if (!polled) {
            owes = false;
            break;
        }
        if (!m_obligations.empty() && m_obligations.back().header[0] == 0x20)
            m_obligations.back().retried = true;
        break;
    case 0x01:
        next.value = Obligation::Value::Version;
        break;
    case 0x02:
    case 0x03:
    case 0x08:
        next.statusTest = true;
        break;
    case 0x04:
        if (address != 0) {
            // A page erase: its answer is never read.
            pageErase(address, frame[6]);
            owes = false;
            break;
        }
        chipErase();
        next.type = Obligation::Type::EraseResult;
        next.header[3] = 0;  // read back under the erase command's own header
        break;
    case 0x05:
        next.statusTest = true;
        m_dataByte = 2u * address;
        (polled ? m_armedData : m_dataLeft) = frame[6] | frame[7] << 8;
        break;
    case 0x06:
        if (frame[3] == 1) {
            next.type = Obligation::Type::PageSum;
            next.pageByte = 2u * address;
        } else {
            next.type = Obligation::Type::ChipSum;
            next.blankCheck = m_erased;
        }
        break;
    case 0x09:
        next.value = Obligation::Value::Option;
        next.part = frame[3];
        break;
    default:  // Return User Mode and anything unknown: no reply
        owes = false;
    }
    const int index = owes ? add(next) : -1;
    if (polled) {
        m_pending = index;
        m_current = -1;
    } else {
        m_current = index;
    }
}

std::optional<uint16_t> ReplyDevice::chipSum() const
{
    const int index = record();
    if (index < 0)
        return std::nullopt;
    const ChipInfo& info = g_ChipInfo[index];
    if (m_erased)
        return info.BlankSum;
    if (m_family == Family::Wide)
        return wordSum16(m_flash.data(), std::min(info.WordSumLength, kFlashSize));
    return byteSum16(m_flash.data(), std::min(info.ByteSumLength, kFlashSize));
}

int ReplyDevice::readLimit(const Obligation& obligation) const
{
    if (obligation.type == Obligation::Type::DataAck)
        return 3;
    // A poll reads while the device is busy, 50 times at most; the other sets read once.
    return m_family == Family::Polled ? 50 : 1;
}

std::array<uint8_t, 64> ReplyDevice::soundReply(const Obligation& obligation) const
{
    std::array<uint8_t, 64> reply{};
    std::memcpy(reply.data(), obligation.header, 4);
    switch (obligation.type) {
    case Obligation::Type::Reply:
        if (obligation.value == Obligation::Value::Version) {
            if (m_family == Family::Wide) {
                std::memcpy(reply.data() + 4, kAck, 4);
                putDword(reply.data() + 8, m_setup.version1);
                putDword(reply.data() + 12, m_setup.version2);
            } else {
                putDword(reply.data() + 4, m_setup.version1);
            }
        } else if (obligation.value == Obligation::Value::Option) {
            if (obligation.part < 4)
                std::memcpy(reply.data() + 4, m_setup.option + 4 * obligation.part, 4);
        } else {
            std::memcpy(reply.data() + 4, kAck, 4);
        }
        break;
    case Obligation::Type::EraseResult:
        std::memcpy(reply.data() + 4, kAck, 4);
        break;
    case Obligation::Type::ChipSum:
    case Obligation::Type::PageSum: {
        reply[4] = 0xFA;
        reply[5] = 0xFA;
        const uint16_t sum = obligation.type == Obligation::Type::PageSum
            ? byteSum16(m_flash.data() + std::min(obligation.pageByte, kFlashSize - kPageSize), kPageSize)
            : chipSum().value_or(0);
        putWord(reply.data() + 6, sum);
        break;
    }
    case Obligation::Type::DataAck: {
        const uint8_t header[4] = {0x25, 0xAA, 0x55, 0x00};
        std::memcpy(reply.data(), header, 4);
        std::memcpy(reply.data() + 4, kAck, 4);
        break;
    }
    case Obligation::Type::WideStatus:
        std::memcpy(reply.data() + 4, kAck, 4);
        putWord(reply.data() + 8, chipSum().value_or(0));
        break;
    }
    return reply;
}

bool ReplyDevice::accepts(const Obligation& obligation, const uint8_t* reply) const
{
    const bool echoed = std::memcmp(reply, obligation.header, 4) == 0;
    const bool acknowledged = std::memcmp(reply + 4, kAck, 4) == 0;
    const uint16_t sumAt6 = uint16_t(reply[6] | reply[7] << 8);
    switch (obligation.type) {
    case Obligation::Type::Reply:
        return echoed && (!obligation.statusTest || acknowledged);
    case Obligation::Type::EraseResult:
        return echoed && acknowledged;
    case Obligation::Type::ChipSum: {
        const std::optional<uint16_t> sum = chipSum();
        return echoed && reply[4] == 0xFA && reply[5] == 0xFA && sum && sumAt6 == *sum;
    }
    case Obligation::Type::PageSum:
        return echoed && reply[4] == 0xFA && reply[5] == 0xFA && obligation.pageByte + kPageSize <= kFlashSize
            && sumAt6 == byteSum16(m_flash.data() + obligation.pageByte, kPageSize);
    case Obligation::Type::DataAck:
        return reply[4] == 0xFA;
    case Obligation::Type::WideStatus: {
        const std::optional<uint16_t> sum = chipSum();
        return sum && uint16_t(reply[8] | reply[9] << 8) == *sum;
    }
    }
    return false;
}

bool ReplyDevice::get(uint8_t* report, size_t length)
{
    if (++m_reads > m_readLimit)
        broken("more reads than the run can need");
    const std::optional<uint8_t> op = m_input.take();
    if (!op || *op == 0xFF || length < 2)
        return false;
    if (m_current < 0)
        broken("a read that no command asked for");
    Obligation* obligation = &m_obligations[size_t(m_current)];
    if (++obligation->reads > readLimit(*obligation))
        broken("more reads for one reply than its command set allows");
    const size_t size = std::min<size_t>(length - 1, 64);
    std::array<uint8_t, 64> reply = soundReply(*obligation);
    if (*op >= 0x01 && *op < 0x40) {
        // The bytes that carry meaning lie in the first 16 of a reply.
        const int k = *op - 1;
        reply[size_t(k % 16) % size] ^= uint8_t(1u << (k / 16));
    } else if (*op >= 0x40 && *op < 0x80) {
        reply[(*op & 0x3F) % size] = m_input.takeOr(0);
    } else if (*op >= 0x80 && *op < 0xFE) {
        for (size_t i = 0; i < size; ++i)
            reply[i] = m_input.takeOr(0);
    } else if (*op == 0xFE) {
        std::memcpy(reply.data() + 4, kBusy, 4);
    }

    obligation->accepted = accepts(*obligation, reply.data());
    if (obligation->value == Obligation::Value::Version && std::memcmp(reply.data(), obligation->header, 4) == 0) {
        // The tool takes the words of a reply whose header it accepts.
        if (m_family == Family::Wide) {
            m_version1 = getDword(reply.data() + 8);
            m_version2 = getDword(reply.data() + 12);
        } else {
            m_version1 = getDword(reply.data() + 4);
        }
    }
    std::memset(report, 0, length);
    std::memcpy(report + 1, reply.data(), size);
    return true;
}

// The image, repeated from the pattern, with the image's version at each of the kind's records.
void buildImage(int kind, const DeviceReplySetup& setup)
{
    uint8_t* image = IsKv32Kind(kind) ? g_byKV32Image : g_byKV8Image;
    const uint32_t size = ImageBufferSize(image);
    for (uint32_t i = 0; i < size; ++i)
        image[i] = setup.pattern.empty() ? 0 : setup.pattern[i % setup.pattern.size()];
    if (!IsKv32Kind(kind)) {
        for (int variant = 0; variant < 2; ++variant) {
            const int index = recordOf(kind, variant);
            const uint32_t at = index < 0 ? size : 2 * g_ChipInfo[index].FwVersionWord;
            if (at + 4 <= size)
                std::memcpy(image + at, setup.imageVersion, 4);
        }
    }
    g_DeviceKind[kind].ImageBuffer = image;

    uint8_t page[OPTION_PAGE_SIZE];
    for (uint32_t i = 0; i < OPTION_PAGE_SIZE; ++i)
        page[i] = setup.pattern.empty() ? 0 : setup.pattern[(i + 7) % setup.pattern.size()];
    InstallOptionPage(setup.flags & DeviceReplySetup::kNoOptionPage ? nullptr : page);
}

bool securityByteAllowed(uint8_t value)
{
    return value == 0xFF || value == 0xA5 || value == 0x5A;
}

// The promises of a run that the procedure called a success.
void checkSuccess(int kind, const ReplyDevice& device, const FuzzWindow& window, const std::vector<uint8_t>& image)
{
    if (window.answeredNo())
        broken("success although the crystal question was answered No");

    int retries = 0;
    bool blankChecked = false;
    bool lastSumVerified = false;
    for (const Obligation& obligation : device.obligations()) {
        if (obligation.retried) {
            ++retries;
            continue;
        }
        if (obligation.reads == 0)
            broken("success although a command's reply was never read");
        if (!obligation.accepted)
            broken("success although a reply was not accepting (header, acknowledgement or checksum)");
        if (obligation.type == Obligation::Type::ChipSum || obligation.type == Obligation::Type::WideStatus) {
            blankChecked = blankChecked || obligation.blankCheck;
            lastSumVerified = !obligation.blankCheck;
        }
    }
    if (retries > 1)
        broken("Enter ISP Mode sent more than twice");
    if (!blankChecked || !lastSumVerified)
        broken("success without a blank check and a verify after programming");

    const std::optional<uint32_t> version = device.version1();
    const DeviceKindEntry& entry = g_DeviceKind[kind];
    if (!version || byteOf(*version, 0) != entry.FwId[0] || byteOf(*version, 1) != entry.FwId[1])
        broken("success with a version of another chip family");
    const int record = device.record();
    if (record < 0)
        broken("success with a variant that has no record");
    const ChipInfo& info = g_ChipInfo[record];
    uint32_t verified = info.ByteSumLength;
    if (IsKv32Kind(kind)) {
        static constexpr uint8_t kChipByte[3] = {3, 2, 1};
        if (byteOf(*version, 2) != 0 || byteOf(*version, 3) != kChipByte[kind - KIND_KV32F739]
            || !securityByteAllowed(byteOf(device.version2(), 2)) || !securityByteAllowed(byteOf(device.version2(), 3)))
            broken("success with a 32-bit version the rules refuse");
        verified = info.WordSumLength;
    }
    verified = std::min<uint32_t>(verified, uint32_t(image.size()));
    if (!std::equal(image.begin(), image.begin() + verified, device.flash().begin()))
        broken("success although the flash does not hold the image over the verified range");
}

CountingClock& runClock()
{
    static CountingClock instance;
    return instance;
}

} // namespace

std::vector<uint8_t> EncodeDeviceReplySetup(const DeviceReplySetup& setup)
{
    std::vector<uint8_t> bytes(kDeviceReplySetupBytes, 0);
    bytes[0] = setup.kind;
    bytes[1] = setup.flags;
    bytes[2] = static_cast<uint8_t>(setup.securityLevel);
    putWord(&bytes[3], setup.vid);
    putWord(&bytes[5], setup.pid);
    putDword(&bytes[7], setup.version1);
    putDword(&bytes[11], setup.version2);
    std::memcpy(&bytes[15], setup.option, 16);
    std::memcpy(&bytes[31], setup.imageVersion, 4);
    const size_t p = std::min<size_t>(setup.pattern.size(), 255);
    bytes[35] = static_cast<uint8_t>(p);
    bytes.insert(bytes.end(), setup.pattern.begin(), setup.pattern.begin() + long(p));
    return bytes;
}

DeviceReplyRun RunDeviceReplies(const uint8_t* data, size_t size)
{
    DeviceReplyRun run;
    if (size < kDeviceReplySetupBytes)
        return run;
    InputBytes input(data, size);
    DeviceReplySetup setup;
    const uint8_t* head = data;
    setup.kind = head[0];
    setup.flags = head[1];
    setup.securityLevel = static_cast<int8_t>(head[2]);
    setup.vid = uint16_t(head[3] | head[4] << 8);
    setup.pid = uint16_t(head[5] | head[6] << 8);
    setup.version1 = getDword(head + 7);
    setup.version2 = getDword(head + 11);
    std::memcpy(setup.option, head + 15, 16);
    std::memcpy(setup.imageVersion, head + 31, 4);
    for (size_t i = 0; i < kDeviceReplySetupBytes; ++i)
        input.take();
    const size_t p = std::min<size_t>(head[35], input.left());
    for (size_t i = 0; i < p; ++i)
        setup.pattern.push_back(*input.take());
    run.ran = true;

    const int kind = setup.kind % KIND_COUNT;
    ResetDeviceKinds();
    g_dwDeviceFwVersion[0] = 0;
    g_dwDeviceFwVersion[1] = 0;
    buildImage(kind, setup);
    const uint8_t* image = g_DeviceKind[kind].ImageBuffer;
    const std::vector<uint8_t> imageBefore(image, image + ImageBufferSize(image));

    ReplyDevice device(kind, setup, input, imageBefore.data());
    KRV_Reset();
    KRV_Set_Backend(&device);
    KRV_Set_ReportLength(ReportPayloadForKind(kind));
    if (KRV_Open_HID(setup.vid, setup.pid) != 0)
        broken("the device was not found");
    KRV_Select_Device(0);

    SetDelayClock(&runClock());
    // At most three waits per data report, besides the erase steps and the polls.
    runClock().start(3 * int64_t(largestPacketCount(kind)) + 2048);

    FuzzWindow window(setup.flags & DeviceReplySetup::kAnswerYes);
    ISP_Command isp;
    uint8_t password[4] = {0x12, 0x34, 0x56, 0x78};
    uint8_t uiState = 0;
    UpdateJob job = MakeUpdateJob(kind, 1, setup.vid, setup.pid, &isp, {&window, 1, 2, 3}, password, &uiState,
                                  setup.securityLevel);
    job.DeviceNo = 1;

    run.success = UpdateProcedureForKind(kind)(&job);
    run.consumed = input.consumed();
    run.sends = device.sends();
    run.reads = device.reads();
    KRV_Set_Backend(nullptr);
    KRV_Reset();

    if (kind == KIND_KV8F61R50 && setup.vid != KV_MAKER_VID && setup.pid == kPolledForeignPid
        && (run.success || run.sends + run.reads > 0))
        broken("the polled chip's foreign product ID reached the device");
    if (run.success)
        checkSuccess(kind, device, window, imageBefore);
    return run;
}
