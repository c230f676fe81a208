// The simulated firmware's side of a set and a get: the user firmware's requests, and the boot
// code's three command sets with their replies, data reports and reply faults.
#include "sim_device.h"

#include <algorithm>
#include <cstring>

namespace sim {

void SimDevice::classifySet(const uint8_t* payload, size_t size, LogEntry& entry) const
{
    // The order of checks matters here. While Enable Program still expects data reports, the boot
    // code takes every set as data, even one that looks like a user request or a frame. Outside
    // that, a user head is recognised in both modes, and frames only in boot mode.
    if (m_mode == DeviceMode::Boot && m_dataLeft > 0) {
        entry.kind = TransferKind::Data;
    } else if (isUserHead(payload, size)) {
        entry.kind = TransferKind::UserRequest;
        // For a user request, byte 7 of the payload is the request code. For a frame, byte 0 is
        // the command code and byte 3 the sub-index.
        entry.code = payload[7];
    } else if (m_mode == DeviceMode::Boot && isFrame(payload, size)) {
        entry.kind = TransferKind::Command;
        entry.code = payload[0];
        entry.subIndex = payload[3];
    } else {
        entry.kind = TransferKind::Ignored;
    }
}

void SimDevice::handleSet(const uint8_t* payload, size_t size, const LogEntry& entry)
{
    switch (entry.kind) {
    case TransferKind::UserRequest:
        // The boot code leaves the user firmware's requests alone: the tool sends the boot jump
        // also to a device that already runs its boot code.
        if (m_mode == DeviceMode::User)
            handleUserRequest(payload);
        break;
    case TransferKind::Data:
        handleData(payload, size);
        break;
    case TransferKind::Command:
        switch (chip().commandSet) {
        case CommandSet::Direct: handleDirect(payload, size); break;
        case CommandSet::Polled: handlePolled(payload, size); break;
        case CommandSet::Wide: handleWide(payload, size); break;
        }
        break;
    // classifySet never produces Reply, so this branch in practice logs Ignored sets. The first 8
    // payload bytes are recorded as a protocol error.
    case TransferKind::Ignored:
    case TransferKind::Reply:
        protocolError(std::string(m_mode == DeviceMode::User ? "user firmware" : "boot code")
                      + " ignored a report starting " + hexBytes(entry.payload, 8));
        break;
    }
}

// What a get returns now: the prepared reply, or for the polled set the busy status while a
// poll or an acknowledgement is held back.
std::vector<uint8_t> SimDevice::replyForGet()
{
    // The busy status replaces bytes 4 to 7 of a copy, so m_reply keeps the real answer for a
    // later get. A negative m_busyLeft is never counted down, so the reply stays busy until
    // something else clears it. For example, m_busyLeft 2 makes two gets show busy and the third
    // the real status.
    std::vector<uint8_t> reply = m_reply;
    if (m_mode == DeviceMode::Boot && chip().commandSet == CommandSet::Polled) {
        if (m_replyFromPoll && m_busyLeft != 0) {
            std::memcpy(reply.data() + 4, kBusy, 4);
            if (m_busyLeft > 0)
                --m_busyLeft;
        } else if (!m_replyFromPoll && m_replyCode == kDataCode && m_ackMissing > 0) {
            std::memcpy(reply.data() + 4, kBusy, 4);
            --m_ackMissing;
        }
    }
    return reply;
}

void SimDevice::handleUserRequest(const uint8_t* payload)
{
    const uint8_t request = payload[7];
    // Kind 6 takes 0x81 as its boot jump; every other kind takes 0xCC.
    const uint8_t jump = m_kind == 6 ? 0x81 : 0xCC;
    if (request == 0x01) {
        // Request 0x01 answers with the configured rev in the first word of an otherwise zeroed
        // reply.
        std::fill(m_reply.begin(), m_reply.end(), 0);
        putWord(m_reply.data(), m_config.rev);
        m_replyCode = kUserCode;
    } else if (request == jump) {
        m_mode = DeviceMode::Boot;
        ++m_bootJumps;
        resetSession();
    } else {
        protocolError(hexText("user firmware ignored request %02X", request));
    }
}

void SimDevice::handleData(const uint8_t* payload, size_t size)
{
    // A report shorter than the chip's data report size writes only its own bytes. For kind 0, a
    // 9-byte report without its ID gives 8 payload bytes, and dataReportSize is 8, so n is 8.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(chip().dataReportSize, size));
    if (m_dataAddress + n > m_flash.size()) {
        // A report past the flash is only logged. The address, the remaining count and the index
        // below still advance, so later reports stay in step.
        protocolError(hexText("data report at flash byte %X lies past the flash", m_dataAddress));
    } else {
        // Programming clears bits only; an unerased cell keeps its zeros.
        for (uint32_t i = 0; i < n; ++i)
            m_flash[m_dataAddress + i] &= payload[i];
    }
    m_erased = false;
    m_dataAddress += n;
    --m_dataLeft;
    // The index counts data reports over the device's whole life. It is compared with
    // AckFault.dataReport, which addAckFault has already made absolute.
    const int index = m_dataTaken++;

    switch (chip().commandSet) {
    case CommandSet::Polled:
        // The polled set acknowledges every data report with its own header and kAck. An ack fault
        // for this report hides that acknowledgement behind busy for fault.reads gets.
        m_reply = makeReply(kDataAckHeader, kAck);
        applyReplyFaults(m_reply, kDataCode, 0);
        m_replyCode = kDataCode;
        m_replyFromPoll = false;
        m_ackMissing = 0;
        for (const AckFault& fault : m_ackFaults) {
            if (fault.dataReport == index)
                m_ackMissing = fault.reads;
        }
        break;
    case CommandSet::Wide:
        // The wide set answers only after the last data report, with a status that carries the
        // chip checksum from address 0.
        if (m_dataLeft == 0)
            setWideStatus(0x05, chipSum(0), true);
        break;
    case CommandSet::Direct:
        break;
    }
}

bool SimDevice::passwordOk(const char* what)
{
    // Chips without a password never refuse. Otherwise erase, program and option writes are
    // refused until Compare ISP Password matched.
    if (!m_config.passwordRequired || m_passwordAccepted)
        return true;
    protocolError(std::string(what) + " refused before the password");
    return false;
}

// The commands the direct and the polled boot code share. Fills the status or value bytes;
// false when the command gets no reply.
bool SimDevice::execute(const CommandFrame& frame, uint8_t* status)
{
    const uint8_t sub = frame.subIndex;
    // Every command starts from kAck; refusals and values overwrite the four status bytes.
    std::memcpy(status, kAck, 4);
    switch (frame.command) {
    case Command::GetFirmwareVersion:
        putDword(status, m_config.firmwareVersion1);
        return true;
    case Command::CompareIspPassword:
        // The whole parameter block must equal the password. A failed compare also withdraws an
        // earlier acceptance.
        m_passwordAccepted = frame.params == m_config.password;
        if (!m_passwordAccepted)
            std::memcpy(status, kRefusedStatus, 4);
        return true;
    case Command::SetEncryptionAlgorithm:
        // Only parameter byte 3 is kept as the algorithm.
        m_encryptionAlgorithm = frame.params[3];
        return true;
    case Command::EnableErase:
        if (!passwordOk("erase") || !erase(frame.address, frame.count))
            std::memcpy(status, kRefusedStatus, 4);
        return true;
    case Command::EnableProgram:
        if (!passwordOk("program")) {
            std::memcpy(status, kRefusedStatus, 4);
            return true;
        }
        m_dataLeft = static_cast<int>(frame.count);
        // The frame carries a word address; flash is indexed by byte. For example, word 0x1000
        // starts the data at byte 0x2000.
        m_dataAddress = 2 * frame.address;
        return true;
    case Command::GetCheckSum: {
        // Sub-index 0 asks for the chip sum from the address, 1 for the sum of the page at the
        // address; anything higher is refused.
        if (sub > 1) {
            protocolError(hexText("checksum with sub-index %d", sub));
            std::memcpy(status, kRefusedStatus, 4);
            return true;
        }
        const uint16_t sum = sub == 0 ? chipSum(frame.address) : pageSum(frame.address);
        putWord(status + 2, sum);
        return true;
    }
    case Command::ReturnUserMode:
        m_mode = DeviceMode::User;
        ++m_userReturns;
        resetSession();
        // Return User Mode produces no reply, so the last reply is left as resetSession cleared
        // it.
        return false;
    case Command::SetCodeOption:
    case Command::GetCodeOption: {
        // Each sub-index addresses one 4-byte part of the option. For an 8-byte option, parts 0
        // and 1 fit, while part 2 needs bytes 8 to 11 and is refused.
        const uint32_t at = optionOffset() + 4u * sub;
        if (4u * sub + 4 > optionLength()) {
            protocolError(hexText("code option part %d of a %d-byte option", sub, optionLength()));
            std::memcpy(status, kRefusedStatus, 4);
        } else if (frame.command == Command::GetCodeOption) {
            std::memcpy(status, &m_flash[at], 4);
        } else if (passwordOk("code option write")) {
            std::memcpy(&m_flash[at], frame.params.data(), 4);
        } else {
            std::memcpy(status, kRefusedStatus, 4);
        }
        return true;
    }
    // The polled handler answers Enter ISP Mode and Enable Check Data itself before calling here.
    // Under the direct set they end up as unknown commands.
    case Command::EnterIspMode:
    case Command::EnableCheckData:
    case Command::Unknown:
        break;
    }
    protocolError(hexText("unknown command %02X", frame.code));
    return false;
}

void SimDevice::handleDirect(const uint8_t* payload, size_t size)
{
    const CommandFrame frame = decodeFrame(CommandSet::Direct, payload, size);
    uint8_t status[4];
    // A command without a reply leaves the previous m_reply readable.
    if (execute(frame, status)) {
        m_reply = makeReply(payload, status);
        applyReplyFaults(m_reply, frame.code, frame.subIndex);
        m_replyCode = frame.code;
    }
}

void SimDevice::handlePolled(const uint8_t* payload, size_t size)
{
    const CommandFrame frame = decodeFrame(CommandSet::Polled, payload, size);
    if (frame.command == Command::EnableCheckData) {
        // The poll makes the last command's answer readable; it carries no answer of its own.
        // Data reports follow an Enable Program only once its answer was polled.
        m_reply = m_pending;
        m_replyCode = m_pendingCode;
        m_replyFromPoll = true;
        // Data reports are counted only from the poll on. Until then m_dataLeft is 0, so
        // classifySet does not treat early reports as data.
        m_dataLeft = m_armedDataLeft;
        m_armedDataLeft = 0;
        return;
    }
    uint8_t status[4];
    bool answered = false;
    if (frame.command == Command::EnterIspMode) {
        std::memcpy(status, kAck, 4);
        answered = true;
    } else {
        answered = execute(frame, status);
    }
    if (!answered)
        return;
    // The answer is parked in m_pending and the data count moved aside until the next Enable Check
    // Data releases both.
    m_armedDataLeft = m_dataLeft;
    m_dataLeft = 0;
    m_pending = makeReply(payload, status);
    applyReplyFaults(m_pending, frame.code, frame.subIndex);
    m_pendingCode = frame.code;
    m_busyLeft = 0;
    // Every busy fault matching the code takes its count. The last one that strikes decides how
    // many polls stay busy.
    for (BusyFault& fault : m_busyFaults) {
        if ((fault.code == kAnyCode || fault.code == frame.code) && takeCount(fault.skip, fault.count))
            m_busyLeft = fault.polls;
    }
}

void SimDevice::handleWide(const uint8_t* payload, size_t size)
{
    const CommandFrame frame = decodeFrame(CommandSet::Wide, payload, size);
    switch (frame.command) {
    case Command::GetFirmwareVersion:
        m_reply = makeReply(payload, kAck);
        // The wide version reply carries both version words at bytes 8 and 12 after the header and
        // ack.
        putDword(m_reply.data() + 8, m_config.firmwareVersion1);
        putDword(m_reply.data() + 12, m_config.firmwareVersion2);
        applyReplyFaults(m_reply, frame.code, frame.subIndex);
        m_replyCode = frame.code;
        break;
    case Command::CompareIspPassword:
        // Password compares are always accepted by the wide set, and its encryption parameters are
        // only stored.
        setWideStatus(frame.code, 0, true);
        break;
    case Command::SetEncryptionAlgorithm:
        m_wideSecurity = frame.params;
        setWideStatus(frame.code, 0, true);
        break;
    case Command::EnableErase: {
        const bool erased = erase(frame.address, frame.count);
        setWideStatus(frame.code, chipSum(0), erased);
        break;
    }
    case Command::EnableProgram:
        m_reply = makeReply(payload, kAck);
        applyReplyFaults(m_reply, frame.code, frame.subIndex);
        m_replyCode = frame.code;
        // The address is used as given, unlike the word address the direct and polled sets double.
        m_dataAddress = frame.address;
        m_dataLeft = static_cast<int>(frame.count);
        // A program of zero reports gets its final status at once, since no data report will
        // follow to send it.
        if (m_dataLeft == 0)
            setWideStatus(frame.code, chipSum(0), true);
        break;
    case Command::ReturnUserMode:
        // The 8-byte Return User Mode, carried in a 64-byte report.
        m_mode = DeviceMode::User;
        ++m_userReturns;
        resetSession();
        break;
    default:
        protocolError(hexText("unknown command %02X", frame.code));
        break;
    }
}

void SimDevice::setWideStatus(uint8_t code, uint16_t sum, bool accepted)
{
    // The wide status echoes the command code, followed by 0xAA 0x55 0x00, the status, and the
    // checksum at byte 8.
    const uint8_t header[4] = {code, 0xAA, 0x55, 0x00};
    m_reply = makeReply(header, accepted ? kAck : kRefusedStatus);
    putWord(m_reply.data() + 8, sum);
    applyReplyFaults(m_reply, code, 0);
    m_replyCode = code;
}

std::vector<uint8_t> SimDevice::makeReply(const uint8_t* header, const uint8_t* status)
{
    // Replies have a fixed size of kReplySize, zero past the 8 bytes of header and status.
    std::vector<uint8_t> reply(kReplySize, 0);
    std::memcpy(reply.data(), header, 4);
    std::memcpy(reply.data() + 4, status, 4);
    return reply;
}

void SimDevice::applyReplyFaults(std::vector<uint8_t>& reply, int code, int subIndex)
{
    for (ReplyFault& fault : m_replyFaults) {
        // A fault applies when its code is kAnyCode or equal to the reply's code, and its
        // sub-index is negative or equal. Only such matches consume its skip and count.
        if ((fault.code != kAnyCode && fault.code != code) || (fault.subIndex >= 0 && fault.subIndex != subIndex))
            continue;
        if (!takeCount(fault.skip, fault.count))
            continue;
        switch (fault.type) {
        case ReplyFaultType::WrongHeader:
            // Flipping the top bit of byte 0 makes the echoed header differ from what was sent.
            reply[0] ^= 0x80;
            break;
        case ReplyFaultType::Refused:
            std::memcpy(reply.data() + 4, kRefusedStatus, 4);
            break;
        case ReplyFaultType::Bytes:
            std::fill(reply.begin(), reply.end(), 0);
            // Fault bytes replace the whole reply, cut to the reply size or padded with zeros.
            std::copy_n(fault.bytes.begin(), std::min(fault.bytes.size(), reply.size()), reply.begin());
            break;
        }
    }
}

void SimDevice::resetSession()
{
    // Flash, faults, the log and the mode counters survive a reset. Only the session's password,
    // data counts, replies and busy or ack holds are cleared.
    m_passwordAccepted = false;
    m_dataLeft = 0;
    m_armedDataLeft = 0;
    std::fill(m_reply.begin(), m_reply.end(), 0);
    std::fill(m_pending.begin(), m_pending.end(), 0);
    m_replyCode = -1;
    m_pendingCode = -1;
    m_replyFromPoll = false;
    m_busyLeft = 0;
    m_ackMissing = 0;
}

} // namespace sim
