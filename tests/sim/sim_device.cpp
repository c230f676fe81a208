#include "sim_device.h"

#include "trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace sim {

namespace {

constexpr uint8_t kUserHead[7] = {0xAA, 0x55, 0xA5, 0x5A, 0xFF, 0x00, 0x33};
constexpr uint8_t kAck[4] = {0xFA, 0xFA, 0xFA, 0xFA};
constexpr uint8_t kBusy[4] = {0xF0, 0xF0, 0xF0, 0xF0};
constexpr size_t kReplySize = 64;

bool isUserHead(const uint8_t* payload, size_t size)
{
    return size >= 8 && std::memcmp(payload, kUserHead, sizeof kUserHead) == 0;
}

bool isFrame(const uint8_t* payload, size_t size)
{
    return size >= 8 && payload[1] == 0xAA && payload[2] == 0x55;
}

// A counted fault: the first `skip` matches pass, then `count` strike (kForever: all).
bool takeCount(int& skip, int& count)
{
    if (skip > 0) {
        --skip;
        return false;
    }
    if (count == 0)
        return false;
    if (count > 0)
        --count;
    return true;
}

std::string hexBytes(const std::vector<uint8_t>& bytes, size_t max)
{
    std::string text;
    char part[4];
    for (size_t i = 0; i < bytes.size() && i < max; ++i) {
        std::snprintf(part, sizeof part, i ? " %02X" : "%02X", bytes[i]);
        text += part;
    }
    if (bytes.size() > max)
        text += " ...";
    return text;
}

std::string hexText(const char* format, unsigned a, unsigned b = 0)
{
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

void putWord(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void putDword(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

SimDevice::SimDevice(int kind, DeviceMode mode)
    : m_kind((kind >= 0 && kind < kKindCount) ? kind : 0)
    , m_mode(mode)
    , m_bootVid(kIspVendorId)
    , m_bootPid(simChipKind(m_kind).ispProductId)
    , m_reportLength(simChipKind(m_kind).reportLength)
    , m_version1(simDefaultVersion(m_kind, 0))
    , m_passwordRequired(simChipKind(m_kind).passwordRequired)
    , m_flash(simChipKind(m_kind).flashSize, 0x00)
    , m_reply(kReplySize, 0)
    , m_pending(kReplySize, 0)
{
    fillOptionBlank();
}

// ---- configuration ----

void SimDevice::setUserIds(uint16_t vendorId, uint16_t productId)
{
    std::lock_guard lock(m_mutex);
    m_userVid = vendorId;
    m_userPid = productId;
}

void SimDevice::setBootIds(uint16_t vendorId, uint16_t productId)
{
    std::lock_guard lock(m_mutex);
    m_bootVid = vendorId;
    m_bootPid = productId;
}

void SimDevice::setHidVersion(uint16_t version)
{
    std::lock_guard lock(m_mutex);
    m_hidVersion = version;
}

void SimDevice::setRevWord(uint16_t rev)
{
    std::lock_guard lock(m_mutex);
    m_rev = rev;
}

void SimDevice::setReportLength(int lengthWithReportId)
{
    std::lock_guard lock(m_mutex);
    m_reportLength = lengthWithReportId;
}

int SimDevice::reportLength() const
{
    std::lock_guard lock(m_mutex);
    return m_reportLength;
}

void SimDevice::setPath(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_path = path;
}

std::string SimDevice::path() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

void SimDevice::setInterfaceClasses(const std::vector<HidInterfaceClass>& classes)
{
    std::lock_guard lock(m_mutex);
    m_classes = classes;
}

void SimDevice::setFeatureReportId(int reportId)
{
    std::lock_guard lock(m_mutex);
    m_featureReportId = reportId;
}

void SimDevice::setFeatureValueCaps(int count)
{
    std::lock_guard lock(m_mutex);
    m_featureValueCaps = count;
}

void SimDevice::setCapsFail(bool fail)
{
    std::lock_guard lock(m_mutex);
    m_capsFail = fail;
}

void SimDevice::setReadWriteOpenFails(bool fails)
{
    std::lock_guard lock(m_mutex);
    m_readWriteOpenFails = fails;
}

void SimDevice::setFirmwareVersion(uint32_t word1, uint32_t word2)
{
    std::lock_guard lock(m_mutex);
    m_version1 = word1;
    m_version2 = word2;
}

void SimDevice::setVariant(int variant)
{
    std::lock_guard lock(m_mutex);
    m_version1 = simDefaultVersion(m_kind, variant);
}

uint32_t SimDevice::firmwareVersion1() const
{
    std::lock_guard lock(m_mutex);
    return m_version1;
}

uint32_t SimDevice::firmwareVersion2() const
{
    std::lock_guard lock(m_mutex);
    return m_version2;
}

int SimDevice::variant() const
{
    std::lock_guard lock(m_mutex);
    const int shift = chip().commandSet == CommandSet::Wide ? 16 : 24;
    const int v = static_cast<int>((m_version1 >> shift) & 0xFF);
    return simChipVariant(m_kind, v) ? v : 0;
}

void SimDevice::setPassword(const std::array<uint8_t, 4>& packedBcd)
{
    std::lock_guard lock(m_mutex);
    m_password = packedBcd;
}

void SimDevice::setPasswordRequired(bool required)
{
    std::lock_guard lock(m_mutex);
    m_passwordRequired = required;
}

void SimDevice::setBootArea(const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(m_mutex);
    const size_t n = std::min<size_t>(bytes.size(), chip().bootAreaLength);
    std::copy_n(bytes.begin(), n, m_flash.begin());
}

uint32_t SimDevice::bootAreaLength() const
{
    return chip().bootAreaLength;
}

void SimDevice::setFlash(uint32_t offset, const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(m_mutex);
    if (offset >= m_flash.size())
        return;
    const size_t n = std::min<size_t>(bytes.size(), m_flash.size() - offset);
    std::copy_n(bytes.begin(), n, m_flash.begin() + offset);
}

void SimDevice::fillFlash(uint8_t value)
{
    std::lock_guard lock(m_mutex);
    std::fill(m_flash.begin(), m_flash.end(), value);
}

void SimDevice::setCodeOption(const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(m_mutex);
    const uint32_t offset = optionOffset();
    const size_t n = std::min<size_t>(bytes.size(), optionLength());
    std::copy_n(bytes.begin(), n, m_flash.begin() + offset);
}

uint32_t SimDevice::codeOptionOffset() const
{
    std::lock_guard lock(m_mutex);
    return optionOffset();
}

uint32_t SimDevice::codeOptionLength() const
{
    std::lock_guard lock(m_mutex);
    return optionLength();
}

uint32_t SimDevice::optionOffset() const
{
    const SimChipVariant& g = geometry();
    if (g.optionPageWord)
        return 2 * g.optionPageWord + kPageSize - 16;
    return 2 * g.optionWord;
}

uint32_t SimDevice::optionLength() const
{
    if (chip().commandSet == CommandSet::Wide)
        return 0;
    return geometry().optionPageWord ? 16 : 8;
}

void SimDevice::setMode(DeviceMode mode)
{
    std::lock_guard lock(m_mutex);
    m_mode = mode;
    resetSession();
}

// ---- faults ----

void SimDevice::addTransferFault(const TransferFault& fault)
{
    std::lock_guard lock(m_mutex);
    m_transferFaults.push_back(fault);
}

void SimDevice::addReplyFault(const ReplyFault& fault)
{
    std::lock_guard lock(m_mutex);
    m_replyFaults.push_back(fault);
}

void SimDevice::addBusyFault(const BusyFault& fault)
{
    std::lock_guard lock(m_mutex);
    m_busyFaults.push_back(fault);
}

void SimDevice::addAckFault(const AckFault& fault)
{
    std::lock_guard lock(m_mutex);
    AckFault absolute = fault;
    absolute.dataReport += m_dataTaken;
    m_ackFaults.push_back(absolute);
}

void SimDevice::addSumFault(const SumFault& fault)
{
    std::lock_guard lock(m_mutex);
    m_sumFaults.push_back(fault);
}

void SimDevice::disappear()
{
    std::lock_guard lock(m_mutex);
    m_gone = true;
}

void SimDevice::setLatency(std::chrono::microseconds perTransfer)
{
    std::lock_guard lock(m_mutex);
    m_latency = perTransfer;
}

std::chrono::microseconds SimDevice::latency() const
{
    std::lock_guard lock(m_mutex);
    return m_latency;
}

void SimDevice::clearFaults()
{
    std::lock_guard lock(m_mutex);
    m_transferFaults.clear();
    m_replyFaults.clear();
    m_busyFaults.clear();
    m_ackFaults.clear();
    m_sumFaults.clear();
    m_latency = std::chrono::microseconds(0);
    m_busyLeft = 0;
    m_ackMissing = 0;
}

// ---- state ----

DeviceMode SimDevice::mode() const
{
    std::lock_guard lock(m_mutex);
    return m_mode;
}

bool SimDevice::gone() const
{
    std::lock_guard lock(m_mutex);
    return m_gone;
}

uint16_t SimDevice::vendorId() const
{
    std::lock_guard lock(m_mutex);
    return m_mode == DeviceMode::User ? m_userVid : m_bootVid;
}

uint16_t SimDevice::productId() const
{
    std::lock_guard lock(m_mutex);
    return m_mode == DeviceMode::User ? m_userPid : m_bootPid;
}

std::vector<uint8_t> SimDevice::flash() const
{
    std::lock_guard lock(m_mutex);
    return m_flash;
}

std::vector<uint8_t> SimDevice::flash(uint32_t offset, uint32_t length) const
{
    std::lock_guard lock(m_mutex);
    if (offset >= m_flash.size())
        return {};
    const size_t n = std::min<size_t>(length, m_flash.size() - offset);
    return std::vector<uint8_t>(m_flash.begin() + offset, m_flash.begin() + offset + n);
}

std::vector<uint8_t> SimDevice::codeOption() const
{
    std::lock_guard lock(m_mutex);
    const uint32_t offset = optionOffset();
    return std::vector<uint8_t>(m_flash.begin() + offset, m_flash.begin() + offset + optionLength());
}

bool SimDevice::passwordAccepted() const
{
    std::lock_guard lock(m_mutex);
    return m_passwordAccepted;
}

int SimDevice::pendingDataReports() const
{
    std::lock_guard lock(m_mutex);
    return m_dataLeft;
}

int SimDevice::encryptionAlgorithm() const
{
    std::lock_guard lock(m_mutex);
    return m_encryptionAlgorithm;
}

std::array<uint8_t, 4> SimDevice::wideSecurityParameter() const
{
    std::lock_guard lock(m_mutex);
    return m_wideSecurity;
}

int SimDevice::bootJumps() const
{
    std::lock_guard lock(m_mutex);
    return m_bootJumps;
}

int SimDevice::userReturns() const
{
    std::lock_guard lock(m_mutex);
    return m_userReturns;
}

int SimDevice::chipErases() const
{
    std::lock_guard lock(m_mutex);
    return m_chipErases;
}

int SimDevice::openCount() const
{
    std::lock_guard lock(m_mutex);
    return m_opens;
}

std::vector<std::string> SimDevice::protocolErrors() const
{
    std::lock_guard lock(m_mutex);
    return m_protocolErrors;
}

// ---- log ----

std::vector<LogEntry> SimDevice::log() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

void SimDevice::clearLog()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

std::vector<int> SimDevice::commandCodes() const
{
    std::lock_guard lock(m_mutex);
    std::vector<int> codes;
    for (const LogEntry& entry : m_log) {
        if (entry.ok && entry.direction == Direction::Set && entry.kind == TransferKind::Command)
            codes.push_back(entry.code);
    }
    return codes;
}

int SimDevice::dataReportCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_log.begin(), m_log.end(), [](const LogEntry& entry) {
        return entry.ok && entry.kind == TransferKind::Data;
    }));
}

std::string SimDevice::logText() const
{
    static const char* const kKindNames[] = {"request", "command", "data", "ignored", "reply"};
    std::lock_guard lock(m_mutex);
    std::string text;
    for (const LogEntry& entry : m_log) {
        char head[96];
        std::snprintf(head, sizeof head, "%s %s %-7s code %3X/%d len %zu: ",
                      entry.mode == DeviceMode::User ? "user" : "boot",
                      entry.direction == Direction::Set ? "set" : "get",
                      kKindNames[static_cast<int>(entry.kind)], static_cast<unsigned>(entry.code & 0xFFF),
                      entry.subIndex, entry.length);
        text += head;
        text += entry.ok ? hexBytes(entry.payload, 16) : "FAILED";
        text += '\n';
    }
    return text;
}

// ---- HID side ----

bool SimDevice::listedIn(HidInterfaceClass cls) const
{
    std::lock_guard lock(m_mutex);
    return !m_gone && std::find(m_classes.begin(), m_classes.end(), cls) != m_classes.end();
}

bool SimDevice::canOpen(bool readWrite) const
{
    std::lock_guard lock(m_mutex);
    return !m_gone && !(readWrite && m_readWriteOpenFails);
}

void SimDevice::noteOpen()
{
    std::lock_guard lock(m_mutex);
    ++m_opens;
}

bool SimDevice::attributes(uint16_t& vendorId, uint16_t& productId, uint16_t& version) const
{
    std::lock_guard lock(m_mutex);
    if (m_gone)
        return false;
    vendorId = m_mode == DeviceMode::User ? m_userVid : m_bootVid;
    productId = m_mode == DeviceMode::User ? m_userPid : m_bootPid;
    version = m_hidVersion;
    return true;
}

bool SimDevice::caps(HidCaps& caps) const
{
    std::lock_guard lock(m_mutex);
    if (m_gone || m_capsFail)
        return false;
    caps.featureReportByteLength = static_cast<uint16_t>(m_reportLength);
    caps.numberFeatureValueCaps = m_featureValueCaps;
    caps.firstFeatureValueReportId = m_featureReportId;
    return true;
}

bool SimDevice::setFeature(const uint8_t* report, size_t length)
{
    std::chrono::microseconds latency;
    {
        std::lock_guard lock(m_mutex);
        latency = m_latency;
    }
    if (latency.count() > 0)
        std::this_thread::sleep_for(latency);

    std::lock_guard lock(m_mutex);
    LogEntry entry;
    entry.direction = Direction::Set;
    entry.mode = m_mode;
    entry.length = length;
    if (length > 1)
        entry.payload.assign(report + 1, report + length);
    const uint8_t* payload = entry.payload.data();
    const size_t size = entry.payload.size();

    const int reportId = std::max(m_featureReportId, 0);
    if (m_gone || length != static_cast<size_t>(m_reportLength) || report[0] != reportId) {
        entry.ok = false;
        entry.stamp = nextStamp();
        m_log.push_back(std::move(entry));
        return false;
    }
    classifySet(payload, size, entry);
    if (faultStrikes(entry)) {
        entry.ok = false;
        entry.stamp = nextStamp();
        m_log.push_back(std::move(entry));
        return false;
    }
    handleSet(payload, size, entry);
    entry.stamp = nextStamp();
    m_log.push_back(std::move(entry));
    return true;
}

bool SimDevice::getFeature(uint8_t* report, size_t length)
{
    std::chrono::microseconds latency;
    {
        std::lock_guard lock(m_mutex);
        latency = m_latency;
    }
    if (latency.count() > 0)
        std::this_thread::sleep_for(latency);

    std::lock_guard lock(m_mutex);
    LogEntry entry;
    entry.direction = Direction::Get;
    entry.kind = TransferKind::Reply;
    entry.mode = m_mode;
    entry.length = length;
    entry.code = m_replyCode;
    if (m_gone || length != static_cast<size_t>(m_reportLength) || length == 0 || faultStrikes(entry)) {
        entry.ok = false;
        entry.stamp = nextStamp();
        m_log.push_back(std::move(entry));
        return false;
    }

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

    report[0] = static_cast<uint8_t>(std::max(m_featureReportId, 0));
    const size_t n = length - 1;
    for (size_t i = 0; i < n; ++i)
        report[1 + i] = i < reply.size() ? reply[i] : 0;
    entry.payload.assign(report + 1, report + length);
    entry.stamp = nextStamp();
    m_log.push_back(std::move(entry));
    return true;
}

// ---- inner working (m_mutex held) ----

const SimChipKind& SimDevice::chip() const
{
    return simChipKind(m_kind);
}

const SimChipVariant& SimDevice::geometry() const
{
    const int shift = chip().commandSet == CommandSet::Wide ? 16 : 24;
    const SimChipVariant* g = simChipVariant(m_kind, static_cast<int>((m_version1 >> shift) & 0xFF));
    return g ? *g : *simChipVariant(m_kind, 0);
}

bool SimDevice::faultStrikes(const LogEntry& entry)
{
    bool struck = false;
    for (TransferFault& fault : m_transferFaults) {
        const bool isSet = entry.direction == Direction::Set;
        const bool codeMatches = fault.code == kAnyCode || fault.code == entry.code;
        bool matches = false;
        switch (fault.match) {
        case Match::AnyTransfer: matches = true; break;
        case Match::AnySet: matches = isSet; break;
        case Match::AnyGet: matches = !isSet; break;
        case Match::Command: matches = isSet && entry.kind == TransferKind::Command && codeMatches; break;
        case Match::Reply: matches = !isSet && codeMatches; break;
        case Match::DataReport: matches = isSet && entry.kind == TransferKind::Data; break;
        case Match::UserRequest: matches = isSet && entry.kind == TransferKind::UserRequest && codeMatches; break;
        }
        if (!matches || !takeCount(fault.skip, fault.count))
            continue;
        struck = true;
        if (fault.disappear)
            m_gone = true;
    }
    return struck;
}

void SimDevice::classifySet(const uint8_t* payload, size_t size, LogEntry& entry) const
{
    if (m_mode == DeviceMode::Boot && m_dataLeft > 0) {
        entry.kind = TransferKind::Data;
    } else if (isUserHead(payload, size)) {
        entry.kind = TransferKind::UserRequest;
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
        case CommandSet::Direct: handleDirect(payload); break;
        case CommandSet::Polled: handlePolled(payload); break;
        case CommandSet::Wide: handleWide(payload); break;
        }
        break;
    case TransferKind::Ignored:
    case TransferKind::Reply:
        protocolError(std::string(m_mode == DeviceMode::User ? "user firmware" : "boot code")
                      + " ignored a report starting " + hexBytes(entry.payload, 8));
        break;
    }
}

void SimDevice::handleUserRequest(const uint8_t* payload)
{
    const uint8_t request = payload[7];
    const uint8_t jump = m_kind == 6 ? 0x81 : 0xCC;
    if (request == 0x01) {
        std::fill(m_reply.begin(), m_reply.end(), 0);
        putWord(m_reply.data(), m_rev);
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
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(chip().dataReportSize, size));
    if (m_dataAddress + n > m_flash.size()) {
        protocolError(hexText("data report at flash byte %X lies past the flash", m_dataAddress));
    } else {
        // Programming clears bits only; an unerased cell keeps its zeros.
        for (uint32_t i = 0; i < n; ++i)
            m_flash[m_dataAddress + i] &= payload[i];
    }
    m_erased = false;
    m_dataAddress += n;
    --m_dataLeft;
    const int index = m_dataTaken++;

    switch (chip().commandSet) {
    case CommandSet::Polled: {
        const uint8_t header[4] = {0x25, 0xAA, 0x55, 0x00};
        m_reply = makeReply(header, kAck);
        applyReplyFaults(m_reply, kDataCode, 0);
        m_replyCode = kDataCode;
        m_replyFromPoll = false;
        m_ackMissing = 0;
        for (const AckFault& fault : m_ackFaults) {
            if (fault.dataReport == index)
                m_ackMissing = fault.reads;
        }
        break;
    }
    case CommandSet::Wide:
        if (m_dataLeft == 0)
            setWideStatus(0x05, chipSum(0), true);
        break;
    case CommandSet::Direct:
        break;
    }
}

bool SimDevice::passwordOk(const char* what)
{
    if (!m_passwordRequired || m_passwordAccepted)
        return true;
    protocolError(std::string(what) + " refused before the password");
    return false;
}

// The commands the direct and the polled boot code share, by their direct code (01 to 09).
// Fills the status or value bytes; false when the command gets no reply.
bool SimDevice::execute(uint8_t code, const uint8_t* frame, uint8_t* status)
{
    const uint8_t sub = frame[3];
    const uint32_t address = frame[4] | uint32_t(frame[5]) << 8;
    std::memcpy(status, kAck, 4);
    switch (code) {
    case 0x01:
        putDword(status, m_version1);
        return true;
    case 0x02:
        m_passwordAccepted = std::memcmp(frame + 4, m_password.data(), 4) == 0;
        if (!m_passwordAccepted)
            std::memcpy(status, kRefusedStatus, 4);
        return true;
    case 0x03:
        m_encryptionAlgorithm = frame[7];
        return true;
    case 0x04:
        if (!passwordOk("erase") || !erase(address, frame[6]))
            std::memcpy(status, kRefusedStatus, 4);
        return true;
    case 0x05: {
        const int count = frame[6] | frame[7] << 8;
        if (!passwordOk("program")) {
            std::memcpy(status, kRefusedStatus, 4);
            return true;
        }
        m_dataLeft = count;
        m_dataAddress = 2 * address;
        return true;
    }
    case 0x06: {
        if (sub > 1) {
            protocolError(hexText("checksum with sub-index %d", sub));
            std::memcpy(status, kRefusedStatus, 4);
            return true;
        }
        const uint16_t sum = sub == 0 ? chipSum(address) : pageSum(address);
        putWord(status + 2, sum);
        return true;
    }
    case 0x07:
        m_mode = DeviceMode::User;
        ++m_userReturns;
        resetSession();
        return false;
    case 0x08:
    case 0x09: {
        const uint32_t at = optionOffset() + 4u * sub;
        if (4u * sub + 4 > optionLength()) {
            protocolError(hexText("code option part %d of a %d-byte option", sub, optionLength()));
            std::memcpy(status, kRefusedStatus, 4);
        } else if (code == 0x09) {
            std::memcpy(status, &m_flash[at], 4);
        } else if (passwordOk("code option write")) {
            std::memcpy(&m_flash[at], frame + 4, 4);
        } else {
            std::memcpy(status, kRefusedStatus, 4);
        }
        return true;
    }
    default:
        protocolError(hexText("unknown command %02X", code));
        return false;
    }
}

void SimDevice::handleDirect(const uint8_t* frame)
{
    uint8_t status[4];
    if (execute(frame[0], frame, status)) {
        m_reply = makeReply(frame, status);
        applyReplyFaults(m_reply, frame[0], frame[3]);
        m_replyCode = frame[0];
    }
}

void SimDevice::handlePolled(const uint8_t* frame)
{
    const uint8_t code = frame[0];
    if (code == 0x2A) {
        // The poll makes the last command's answer readable; it carries no answer of its own.
        // Data reports follow an Enable Program only once its answer was polled.
        m_reply = m_pending;
        m_replyCode = m_pendingCode;
        m_replyFromPoll = true;
        m_dataLeft = m_armedDataLeft;
        m_armedDataLeft = 0;
        return;
    }
    uint8_t status[4];
    bool answered = false;
    if (code == 0x20) {
        std::memcpy(status, kAck, 4);
        answered = true;
    } else if (code > 0x20 && code < 0x2A) {
        answered = execute(static_cast<uint8_t>(code - 0x20), frame, status);
    } else {
        protocolError(hexText("unknown command %02X", code));
    }
    if (!answered)
        return;
    m_armedDataLeft = m_dataLeft;
    m_dataLeft = 0;
    m_pending = makeReply(frame, status);
    applyReplyFaults(m_pending, code, frame[3]);
    m_pendingCode = code;
    m_busyLeft = 0;
    for (BusyFault& fault : m_busyFaults) {
        if ((fault.code == kAnyCode || fault.code == code) && takeCount(fault.skip, fault.count))
            m_busyLeft = fault.polls;
    }
}

void SimDevice::handleWide(const uint8_t* frame)
{
    const uint8_t code = frame[0];
    switch (code) {
    case 0x01:
        m_reply = makeReply(frame, kAck);
        putDword(m_reply.data() + 8, m_version1);
        putDword(m_reply.data() + 12, m_version2);
        applyReplyFaults(m_reply, code, frame[3]);
        m_replyCode = code;
        break;
    case 0x02:
        setWideStatus(code, 0, true);
        break;
    case 0x03:
        std::memcpy(m_wideSecurity.data(), frame + 4, 4);
        setWideStatus(code, 0, true);
        break;
    case 0x04: {
        const bool erased = erase(frame[4] | uint32_t(frame[5]) << 8, frame[8]);
        setWideStatus(code, chipSum(0), erased);
        break;
    }
    case 0x05: {
        m_reply = makeReply(frame, kAck);
        applyReplyFaults(m_reply, code, frame[3]);
        m_replyCode = code;
        m_dataAddress = frame[4] | uint32_t(frame[5]) << 8 | uint32_t(frame[6]) << 16 | uint32_t(frame[7]) << 24;
        m_dataLeft = frame[8] | frame[9] << 8;
        if (m_dataLeft == 0)
            setWideStatus(code, chipSum(0), true);
        break;
    }
    case 0x07:
        // The 8-byte Return User Mode, carried in a 64-byte report.
        m_mode = DeviceMode::User;
        ++m_userReturns;
        resetSession();
        break;
    default:
        protocolError(hexText("unknown command %02X", code));
        break;
    }
}

void SimDevice::setWideStatus(uint8_t code, uint16_t sum, bool accepted)
{
    const uint8_t header[4] = {code, 0xAA, 0x55, 0x00};
    m_reply = makeReply(header, accepted ? kAck : kRefusedStatus);
    putWord(m_reply.data() + 8, sum);
    applyReplyFaults(m_reply, code, 0);
    m_replyCode = code;
}

std::vector<uint8_t> SimDevice::makeReply(const uint8_t* header, const uint8_t* status)
{
    std::vector<uint8_t> reply(kReplySize, 0);
    std::memcpy(reply.data(), header, 4);
    std::memcpy(reply.data() + 4, status, 4);
    return reply;
}

void SimDevice::applyReplyFaults(std::vector<uint8_t>& reply, int code, int subIndex)
{
    for (ReplyFault& fault : m_replyFaults) {
        if ((fault.code != kAnyCode && fault.code != code) || (fault.subIndex >= 0 && fault.subIndex != subIndex))
            continue;
        if (!takeCount(fault.skip, fault.count))
            continue;
        switch (fault.type) {
        case ReplyFaultType::WrongHeader:
            reply[0] ^= 0x80;
            break;
        case ReplyFaultType::Refused:
            std::memcpy(reply.data() + 4, kRefusedStatus, 4);
            break;
        case ReplyFaultType::Bytes:
            std::fill(reply.begin(), reply.end(), 0);
            std::copy_n(fault.bytes.begin(), std::min(fault.bytes.size(), reply.size()), reply.begin());
            break;
        }
    }
}

void SimDevice::resetSession()
{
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

void SimDevice::fillOptionBlank()
{
    if (chip().commandSet == CommandSet::Wide)
        return;
    // Every variant's option cells, so that a later variant change still finds FF there.
    for (int v = 0; v < chip().variantCount; ++v) {
        const SimChipVariant& g = chip().variants[v];
        const uint32_t offset = g.optionPageWord ? 2 * g.optionPageWord + kPageSize - 16 : 2 * g.optionWord;
        const uint32_t length = g.optionPageWord ? 16 : 8;
        std::fill_n(m_flash.begin() + offset, length, 0xFF);
    }
}

bool SimDevice::erase(uint32_t wordAddress, uint32_t count)
{
    const SimChipVariant& g = geometry();
    if (wordAddress == 0) {
        if (count != g.eraseCount) {
            protocolError(hexText("chip erase with count %X, the chip takes %X", count, g.eraseCount));
            return false;
        }
        const uint32_t from = chip().bootAreaLength;
        std::fill(m_flash.begin() + from, m_flash.begin() + g.verifyLength, 0xFF);
        m_erased = true;
        ++m_chipErases;
        return true;
    }
    const uint32_t from = 2 * wordAddress;
    if (from % kPageSize != 0 || count == 0 || from + count * kPageSize > m_flash.size()) {
        protocolError(hexText("page erase at word %X count %u", wordAddress, count));
        return false;
    }
    std::fill_n(m_flash.begin() + from, count * kPageSize, 0xFF);
    return true;
}

uint16_t SimDevice::sumOffset(SumKind kind) const
{
    uint16_t offset = 0;
    for (const SumFault& fault : m_sumFaults) {
        if (fault.kind == kind)
            offset = static_cast<uint16_t>(offset + fault.offset);
    }
    return offset;
}

uint16_t SimDevice::chipSum(uint32_t wordAddress) const
{
    const SimChipVariant& g = geometry();
    if (m_erased)
        return static_cast<uint16_t>(g.blankSum + sumOffset(SumKind::Blank));
    const uint32_t from = std::min<uint32_t>(2 * wordAddress, g.verifyLength);
    const uint8_t* data = m_flash.data() + from;
    const size_t length = g.verifyLength - from;
    const uint16_t sum = chip().commandSet == CommandSet::Wide ? simWordSum16(data, length) : simByteSum16(data, length);
    return static_cast<uint16_t>(sum + sumOffset(SumKind::Verify));
}

uint16_t SimDevice::pageSum(uint32_t wordAddress) const
{
    const uint32_t from = std::min<uint32_t>(2 * wordAddress, static_cast<uint32_t>(m_flash.size()));
    const uint32_t length = std::min<uint32_t>(kPageSize, static_cast<uint32_t>(m_flash.size()) - from);
    const uint8_t* data = m_flash.data() + from;
    const bool blank = std::all_of(data, data + length, [](uint8_t b) { return b == 0xFF; });
    return static_cast<uint16_t>(simByteSum16(data, length) + sumOffset(blank ? SumKind::PageBlank : SumKind::PageVerify));
}

void SimDevice::protocolError(const std::string& text)
{
    m_protocolErrors.push_back(text);
}

} // namespace sim
