/*
 * Simulates the device side of a HID bootloader session for the device-reply harness. ReplyDevice
 * lists one path, opens handles that pass feature reports to set and get, and keeps a flash model.
 * set sorts each report into data, a user-mode head, a command frame or neither; a command appends
 * an Obligation for the next read, pointed to by m_current. get draws a reply op from the input,
 * alters the sound reply as the op says, and records whether accepts takes it. In the polled set,
 * m_pending and m_armedData hold a command's obligation and data count until an Enable Check Data
 * poll.
 */
#include "reply_device.h"

#include "chip_catalogue.h"
#include "success_checks.h"

#include <algorithm>
#include <cstring>

namespace device_replies {

namespace {

using sim::Command;

// Size of the flash model; every flash index is clipped to it.
constexpr uint32_t kFlashSize = 0x10000;

// Holds references, so the device and setup must outlive every handle opened.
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
    // m_payload is the report length minus one, so this hands back the kind's full report length;
    // the call never fails.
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

} // namespace

// The catalogue index is the kind's ChipInfoBase plus the variant; an index at or past
// CHIP_INFO_COUNT gives -1.
int recordOf(int kind, int variant)
{
    const int index = g_DeviceKind[kind].ChipInfoBase + variant;
    return index < CHIP_INFO_COUNT ? index : -1;
}

// Returns 0 when neither variant lies in the table.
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

ReplyDevice::ReplyDevice(int kind, const DeviceReplySetup& setup, InputBytes& input, const uint8_t* image)
    : m_kind(kind)
    , m_set(sim::simChipKind(kind).commandSet)
    , m_payload(sim::simChipKind(kind).reportLength - 1)
    , m_dataSize(sim::simChipKind(kind).dataReportSize)
    , m_setup(setup)
    , m_input(input)
    , m_flash(kFlashSize, 0x00)
{
    // Each data report goes out once among a few dozen commands and at most 72 page reports; a
    // report is read for its acknowledgement at most 3 times, a command polled at most 50 times.
    const int n = largestPacketCount(kind);
    // With n = 72 the device allows 328 sends and 1240 reads before it traps.
    m_sendLimit = n + 256;
    m_readLimit = 3 * n + 1024;
    // The boot code's own first bytes, which the tool never sends but the verify sum covers.
    m_bootArea = sim::simChipKind(kind).bootAreaLength;
    // image must hold at least bootAreaLength bytes; the rest of the flash stays zero until an
    // erase.
    std::copy_n(image, m_bootArea, m_flash.begin());
}

std::vector<std::string> ReplyDevice::enumerate(HidInterfaceClass cls)
{
    // Only the HID class lists the single path that open accepts; open ignores readWrite.
    if (cls != HidInterfaceClass::Hid)
        return {};
    return {"fuzz"};
}

std::unique_ptr<HidDeviceHandle> ReplyDevice::open(const std::string& path, bool)
{
    if (path != "fuzz")
        return nullptr;
    return std::make_unique<ReplyHandle>(*this, m_setup, m_payload);
}

int ReplyDevice::record() const
{
    // Stays -1 until a version reply with an echoed header was read; the variant is byte 2 of
    // version1 in the Wide set and byte 3 otherwise, as sim::byteOf takes it.
    if (!m_version1)
        return -1;
    return recordOf(m_kind, sim::byteOf(*m_version1, m_set == sim::CommandSet::Wide ? 2 : 3));
}

int ReplyDevice::add(Obligation obligation)
{
    m_obligations.push_back(obligation);
    // Obligations are only appended, so the returned index stays valid for m_current and
    // m_pending.
    return int(m_obligations.size()) - 1;
}

void ReplyDevice::chipErase()
{
    // The boot area survives a chip erase; m_erased stays set until the next data report.
    std::fill(m_flash.begin() + m_bootArea, m_flash.end(), uint8_t(0xFF));
    m_erased = true;
}

void ReplyDevice::pageErase(uint32_t wordAddress, uint32_t pages)
{
    // Word addresses are doubled to bytes and both ends clipped to the flash; the 64-bit product
    // keeps a large page count from wrapping before the clip.
    const uint32_t from = std::min(2 * wordAddress, kFlashSize);
    const uint32_t to = std::min<uint64_t>(uint64_t(from) + uint64_t(sim::kPageSize) * pages, kFlashSize);
    std::fill(m_flash.begin() + from, m_flash.begin() + to, uint8_t(0xFF));
}

bool ReplyDevice::set(const uint8_t* report, size_t length)
{
    // Every call counts toward the limit, even a report shorter than 9 bytes that is then ignored.
    if (++m_sends > m_sendLimit)
        broken("more sends than the run can need");
    if (length < 9)
        return true;
    const uint8_t* payload = report + 1;
    const size_t size = length - 1;
    // Announced data comes first, so a data report that looks like a frame is still written to
    // flash. Reports that are neither clear m_current, so a read after them traps.
    if (m_dataLeft > 0) {
        dataReport(payload, size);
        return true;
    }
    if (sim::isUserHead(payload, size)) {
        m_current = -1;
        return true;
    }
    if (sim::isFrame(payload, size)) {
        command(payload, size);
        return true;
    }
    m_current = -1;
    return true;
}

void ReplyDevice::dataReport(const uint8_t* payload, size_t size)
{
    // Flash bits only clear: what lands on bytes that were not erased is ANDed in.
    const size_t n = std::min<size_t>(m_dataSize, size);
    // The write position moves by the full data size even when the payload is shorter or lies past
    // the end of the flash.
    for (size_t i = 0; i < n && m_dataByte + i < kFlashSize; ++i)
        m_flash[m_dataByte + i] &= payload[i];
    m_dataByte += m_dataSize;
    --m_dataLeft;
    m_erased = false;
    m_current = -1;
    // Polled: every data report owes an acknowledgement. Wide: only the last one owes a status
    // with the chip sum. Other sets owe nothing and leave m_current at -1.
    if (m_set == sim::CommandSet::Polled) {
        Obligation ack;
        ack.type = Obligation::Type::DataAck;
        m_current = add(ack);
    } else if (m_set == sim::CommandSet::Wide && m_dataLeft == 0) {
        Obligation status;
        status.type = Obligation::Type::WideStatus;
        const uint8_t header[4] = {0x05, 0xAA, 0x55, 0x00};
        std::memcpy(status.header, header, 4);
        m_current = add(status);
    }
}

void ReplyDevice::command(const uint8_t* payload, size_t size)
{
    // The default obligation is a Reply whose header is the frame's first four bytes; owes is
    // cleared for commands with no answer.
    const sim::CommandFrame frame = sim::decodeFrame(m_set, payload, size);
    Obligation next;
    next.command = frame.command;
    std::memcpy(next.header, payload, 4);
    bool owes = true;

    if (m_set == sim::CommandSet::Wide) {
        switch (frame.command) {
        case Command::GetFirmwareVersion:
            next.value = Obligation::Value::Version;
            break;
        case Command::EnableErase:
            chipErase();
            next.type = Obligation::Type::WideStatus;
            next.blankCheck = true;
            break;
        case Command::EnableProgram:
            next.statusTest = true;
            // In the Wide set the frame address is already a byte address; the other sets double
            // it below, so address 0x100 lands at byte 0x200.
            m_dataByte = frame.address;
            m_dataLeft = int(frame.count);
            break;
        default:  // the password and the security parameter are answered in no report;
                  // Return User Mode leaves the boot code
            owes = false;
        }
        m_current = owes ? add(next) : -1;
        return;
    }

    const bool polled = m_set == sim::CommandSet::Polled;
    switch (frame.command) {
    case Command::EnableCheckData:
        // The poll reports on the command sent before it.
        m_current = m_pending;
        // The poll adds no obligation of its own; data armed by Enable Program is released here.
        m_pending = -1;
        m_dataLeft = m_armedData;
        m_armedData = 0;
        return;
    case Command::EnterIspMode:  // its status is not tested
        // A repeated Enter ISP Mode marks the earlier one retried and still owes a reply of its
        // own.
        if (!m_obligations.empty() && m_obligations.back().command == Command::EnterIspMode)
            m_obligations.back().retried = true;
        break;
    case Command::GetFirmwareVersion:
        next.value = Obligation::Value::Version;
        break;
    case Command::CompareIspPassword:
    case Command::SetEncryptionAlgorithm:
    case Command::SetCodeOption:
        next.statusTest = true;
        break;
    case Command::EnableErase:
        // A nonzero address means a page erase; address 0 means a chip erase answered as
        // EraseResult.
        if (frame.address != 0) {
            // A page erase: its answer is never read.
            pageErase(frame.address, frame.count);
            owes = false;
            break;
        }
        chipErase();
        next.type = Obligation::Type::EraseResult;
        next.header[3] = 0;  // read back under the erase command's own header
        break;
    case Command::EnableProgram:
        next.statusTest = true;
        m_dataByte = 2u * frame.address;
        (polled ? m_armedData : m_dataLeft) = int(frame.count);
        break;
    case Command::GetCheckSum:
        // Sub-index 1 asks for one page's sum at the doubled address. Any other asks for the chip
        // sum and notes whether the flash was still freshly erased.
        if (frame.subIndex == 1) {
            next.type = Obligation::Type::PageSum;
            next.pageByte = 2u * frame.address;
        } else {
            next.type = Obligation::Type::ChipSum;
            next.blankCheck = m_erased;
        }
        break;
    case Command::GetCodeOption:
        next.value = Obligation::Value::Option;
        next.part = frame.subIndex;
        break;
    case Command::ReturnUserMode:
    case Command::Unknown:  // no reply
        owes = false;
    }
    const int index = owes ? add(next) : -1;
    // Polled: a read before the Enable Check Data poll traps, because m_current stays -1 until the
    // poll hands it m_pending.
    if (polled) {
        m_pending = index;
        m_current = -1;
    } else {
        m_current = index;
    }
}

std::optional<uint16_t> ReplyDevice::chipSum() const
{
    // nullopt until a version picks a record. After a chip erase the catalogue's BlankSum is used;
    // otherwise Wide sums words over WordSumLength and the others sum bytes over ByteSumLength,
    // both clipped to the flash.
    const int index = record();
    if (index < 0)
        return std::nullopt;
    const ChipInfo& info = g_ChipInfo[index];
    if (m_erased)
        return info.BlankSum;
    if (m_set == sim::CommandSet::Wide)
        return sim::simWordSum16(m_flash.data(), std::min(info.WordSumLength, kFlashSize));
    return sim::simByteSum16(m_flash.data(), std::min(info.ByteSumLength, kFlashSize));
}

int ReplyDevice::readLimit(const Obligation& obligation) const
{
    // Data acknowledgements may be read up to 3 times.
    if (obligation.type == Obligation::Type::DataAck)
        return 3;
    // A poll reads while the device is busy, 50 times at most; the other sets read once.
    return m_set == sim::CommandSet::Polled ? 50 : 1;
}

std::array<uint8_t, 64> ReplyDevice::soundReply(const Obligation& obligation) const
{
    // Builds the reply that accepts takes: the echoed header, then the fields of the obligation's
    // type. An Option part above 3 leaves bytes 4 to 7 zero.
    std::array<uint8_t, 64> reply{};
    std::memcpy(reply.data(), obligation.header, 4);
    switch (obligation.type) {
    case Obligation::Type::Reply:
        if (obligation.value == Obligation::Value::Version) {
            if (m_set == sim::CommandSet::Wide) {
                std::memcpy(reply.data() + 4, sim::kAck, 4);
                sim::putDword(reply.data() + 8, m_setup.version1);
                sim::putDword(reply.data() + 12, m_setup.version2);
            } else {
                sim::putDword(reply.data() + 4, m_setup.version1);
            }
        } else if (obligation.value == Obligation::Value::Option) {
            if (obligation.part < 4)
                std::memcpy(reply.data() + 4, m_setup.option + 4 * obligation.part, 4);
        } else {
            std::memcpy(reply.data() + 4, sim::kAck, 4);
        }
        break;
    case Obligation::Type::EraseResult:
        std::memcpy(reply.data() + 4, sim::kAck, 4);
        break;
    case Obligation::Type::ChipSum:
    case Obligation::Type::PageSum: {
        reply[4] = 0xFA;
        reply[5] = 0xFA;
        // The page start is clamped so the sum stays inside the flash; with no record the chip sum
        // is 0.
        const uint16_t sum = obligation.type == Obligation::Type::PageSum
            ? sim::simByteSum16(m_flash.data() + std::min(obligation.pageByte, kFlashSize - sim::kPageSize), sim::kPageSize)
            : chipSum().value_or(0);
        sim::putWord(reply.data() + 6, sum);
        break;
    }
    case Obligation::Type::DataAck:
        // A data acknowledgement carries its own header, not the command's.
        std::memcpy(reply.data(), sim::kDataAckHeader, 4);
        std::memcpy(reply.data() + 4, sim::kAck, 4);
        break;
    case Obligation::Type::WideStatus:
        std::memcpy(reply.data() + 4, sim::kAck, 4);
        sim::putWord(reply.data() + 8, chipSum().value_or(0));
        break;
    }
    return reply;
}

bool ReplyDevice::accepts(const Obligation& obligation, const uint8_t* reply) const
{
    // Each type checks only its own fields: DataAck only byte 4, WideStatus only bytes 8 and 9,
    // and a Reply the acknowledgement only when statusTest is set.
    const bool echoed = std::memcmp(reply, obligation.header, 4) == 0;
    const bool acknowledged = std::memcmp(reply + 4, sim::kAck, 4) == 0;
    const uint16_t sumAt6 = sim::getWord(reply + 6);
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
        return echoed && reply[4] == 0xFA && reply[5] == 0xFA && obligation.pageByte + sim::kPageSize <= kFlashSize
            && sumAt6 == sim::simByteSum16(m_flash.data() + obligation.pageByte, sim::kPageSize);
    case Obligation::Type::DataAck:
        return reply[4] == 0xFA;
    case Obligation::Type::WideStatus: {
        const std::optional<uint16_t> sum = chipSum();
        return sum && sim::getWord(reply + 8) == *sum;
    }
    }
    return false;
}

bool ReplyDevice::get(uint8_t* report, size_t length)
{
    // Every read counts, even one that fails for an empty input, op 0xFF or a report shorter than
    // 2 bytes; those fail before any obligation is needed.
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
    // length is at least 2 here, so size is 1 to 64.
    const size_t size = std::min<size_t>(length - 1, 64);
    std::array<uint8_t, 64> reply = soundReply(*obligation);
    // Op 0 sends the sound reply unchanged. Ops 0x01 to 0x3F flip bit k / 16 of byte k % 16: op
    // 0x25 gives k = 36, bit 2 of byte 4.
    if (*op >= 0x01 && *op < 0x40) {
        // The bytes that carry meaning lie in the first 16 of a reply.
        const int k = *op - 1;
        reply[size_t(k % 16) % size] ^= uint8_t(1u << (k / 16));
    } else if (*op >= 0x40 && *op < 0x80) {
        // Ops 0x40 to 0x7F replace one byte and 0x80 to 0xFD the whole reply from the input, with
        // zeros once it runs out; 0xFE puts the busy code in bytes 4 to 7.
        reply[(*op & 0x3F) % size] = m_input.takeOr(0);
    } else if (*op >= 0x80 && *op < 0xFE) {
        for (size_t i = 0; i < size; ++i)
            reply[i] = m_input.takeOr(0);
    } else if (*op == 0xFE) {
        std::memcpy(reply.data() + 4, sim::kBusy, 4);
    }

    // accepted holds only the last read's verdict.
    obligation->accepted = accepts(*obligation, reply.data());
    // The version is taken on a header echo alone, acknowledged or not, so record() may follow
    // altered words.
    if (obligation->value == Obligation::Value::Version && std::memcmp(reply.data(), obligation->header, 4) == 0) {
        // The tool takes the words of a reply whose header it accepts.
        if (m_set == sim::CommandSet::Wide) {
            m_version1 = sim::getDword(reply.data() + 8);
            m_version2 = sim::getDword(reply.data() + 12);
        } else {
            m_version1 = sim::getDword(reply.data() + 4);
        }
    }
    // Byte 0 stays zero, as do the bytes past the copied reply.
    std::memset(report, 0, length);
    std::memcpy(report + 1, reply.data(), size);
    return true;
}

} // namespace device_replies
