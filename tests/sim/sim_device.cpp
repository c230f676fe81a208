/*
 * Simulates one HID device running either user firmware or boot code behind the calls a backend
 * handle makes: listing, opening, attributes, caps and feature sets and gets. Configuration, fault
 * and log methods take m_mutex, and the inner helpers run with it already held. A set is stripped
 * of its report ID, checked against the gone flag, report length and report ID, classified, tested
 * against transfer faults, and only then handed to the firmware side. A get returns the firmware
 * side's current reply. Every transfer, failed or not, is logged with a stamp.
 */
#include "sim_device.h"

#include "trace.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace sim {

SimDeviceConfig SimDeviceConfig::defaultConfig(int kind)
{
    const SimChipKind& chip = simChipKind(kind);
    SimDeviceConfig config;
    config.bootProductId = chip.ispProductId;
    config.reportLength = chip.reportLength;
    config.firmwareVersion1 = simDefaultVersion(kind, 0);
    config.passwordRequired = chip.passwordRequired;
    return config;
}

// The kind is clamped the same way simChipKind clamps, so every later chip table lookup reads a
// real row. Flash starts all zero before the option area is filled in.
SimDevice::SimDevice(int kind, DeviceMode mode)
    : m_kind((kind >= 0 && kind < kKindCount) ? kind : 0)
    , m_config(SimDeviceConfig::defaultConfig(m_kind))
    , m_mode(mode)
    , m_flash(simChipKind(m_kind).flashSize, 0x00)
    , m_reply(kReplySize, 0)
    , m_pending(kReplySize, 0)
{
    fillOptionBlank();
}

// ---- configuration ----

void SimDevice::setVariant(int variant)
{
    std::lock_guard lock(m_mutex);
    // The variant lives only in version word 1, so setting it also changes what the device reports
    // as its version.
    m_config.firmwareVersion1 = simDefaultVersion(m_kind, variant);
}

int SimDevice::variant() const
{
    std::lock_guard lock(m_mutex);
    // The variant is read back from byte 2 on 32-bit kinds and byte 3 on 8-bit kinds. A byte
    // naming no variant reads as 0.
    const int shift = chip().commandSet == CommandSet::Wide ? 16 : 24;
    const int v = static_cast<int>((m_config.firmwareVersion1 >> shift) & 0xFF);
    return simChipVariant(m_kind, v) ? v : 0;
}

void SimDevice::setMode(DeviceMode mode)
{
    std::lock_guard lock(m_mutex);
    m_mode = mode;
    // Setting the mode directly resets the session just as a boot jump or a return to user mode
    // does.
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
    // A fault's dataReport counts from the reports taken so far. With five reports taken,
    // dataReport 0 becomes 5 and strikes on the sixth report.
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

void SimDevice::clearFaults()
{
    std::lock_guard lock(m_mutex);
    m_transferFaults.clear();
    m_replyFaults.clear();
    m_busyFaults.clear();
    m_ackFaults.clear();
    m_sumFaults.clear();
    m_latency = std::chrono::microseconds(0);
    // Busy and ack holds already running are dropped too, so the next get shows the real reply. A
    // gone device stays gone.
    m_busyLeft = 0;
    m_ackMissing = 0;
}

// ---- state ----

uint16_t SimDevice::vendorId() const
{
    std::lock_guard lock(m_mutex);
    return m_mode == DeviceMode::User ? m_config.userVendorId : m_config.bootVendorId;
}

uint16_t SimDevice::productId() const
{
    std::lock_guard lock(m_mutex);
    return m_mode == DeviceMode::User ? m_config.userProductId : m_config.bootProductId;
}

// ---- log ----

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
        // Only sets that passed, were classified as commands and were not struck by a fault count.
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
    // The names are indexed by TransferKind's value, so their order has to follow the enum's.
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
    const std::vector<HidInterfaceClass>& classes = m_config.interfaceClasses;
    // A gone device is listed in no class.
    return !m_gone && std::find(classes.begin(), classes.end(), cls) != classes.end();
}

bool SimDevice::canOpen(bool readWrite) const
{
    std::lock_guard lock(m_mutex);
    // Only read/write opens are refused by readWriteOpenFails; opens without access still succeed.
    return !m_gone && !(readWrite && m_config.readWriteOpenFails);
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
    vendorId = m_mode == DeviceMode::User ? m_config.userVendorId : m_config.bootVendorId;
    productId = m_mode == DeviceMode::User ? m_config.userProductId : m_config.bootProductId;
    version = m_config.hidVersion;
    return true;
}

bool SimDevice::caps(HidCaps& caps) const
{
    std::lock_guard lock(m_mutex);
    if (m_gone || m_config.capsFail)
        return false;
    caps.featureReportByteLength = static_cast<uint16_t>(m_config.reportLength);
    caps.numberFeatureValueCaps = m_config.featureValueCaps;
    caps.firstFeatureValueReportId = m_config.featureReportId;
    return true;
}

bool SimDevice::setFeature(const uint8_t* report, size_t length)
{
    // The wait happens before the lock is taken, so a slow transfer does not block other calls on
    // the device.
    const std::chrono::microseconds wait = latency();
    if (wait.count() > 0)
        std::this_thread::sleep_for(wait);

    std::lock_guard lock(m_mutex);
    LogEntry entry;
    entry.direction = Direction::Set;
    entry.mode = m_mode;
    entry.length = length;
    // The payload leaves out the report ID byte; a report of 0 or 1 bytes leaves it empty.
    if (length > 1)
        entry.payload.assign(report + 1, report + length);
    const uint8_t* payload = entry.payload.data();
    const size_t size = entry.payload.size();

    // A negative configured report ID means the device expects report ID 0.
    const int reportId = std::max(m_config.featureReportId, 0);
    if (m_gone || length != static_cast<size_t>(m_config.reportLength) || report[0] != reportId) {
        entry.ok = false;
        entry.stamp = nextStamp();
        m_log.push_back(std::move(entry));
        return false;
    }
    classifySet(payload, size, entry);
    // Faults are tested after classification so command and data matches see the kind. A struck
    // set is logged as failed and changes no firmware state.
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
    const std::chrono::microseconds wait = latency();
    if (wait.count() > 0)
        std::this_thread::sleep_for(wait);

    std::lock_guard lock(m_mutex);
    LogEntry entry;
    entry.direction = Direction::Get;
    entry.kind = TransferKind::Reply;
    entry.mode = m_mode;
    entry.length = length;
    entry.code = m_replyCode;
    // The fault test runs only after the earlier checks pass. A get rejected on length or because
    // the device is gone therefore consumes no fault count.
    if (m_gone || length != static_cast<size_t>(m_config.reportLength) || length == 0 || faultStrikes(entry)) {
        entry.ok = false;
        entry.stamp = nextStamp();
        m_log.push_back(std::move(entry));
        return false;
    }

    // replyForGet may count down busy or ack holds, so only a get that passed its checks uses one
    // up.
    const std::vector<uint8_t> reply = replyForGet();
    report[0] = static_cast<uint8_t>(std::max(m_config.featureReportId, 0));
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
    const SimChipVariant* g = simChipVariant(m_kind, static_cast<int>((m_config.firmwareVersion1 >> shift) & 0xFF));
    // A version word naming no variant falls back to variant 0's geometry.
    return g ? *g : *simChipVariant(m_kind, 0);
}

bool SimDevice::faultStrikes(const LogEntry& entry)
{
    bool struck = false;
    // Every matching fault is checked and takes its count, not only the first. One that strikes
    // with disappear set also makes the device gone.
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

void SimDevice::protocolError(const std::string& text)
{
    m_protocolErrors.push_back(text);
}

// A counted fault: the first `skip` matches pass, then `count` strike (kForever: all).
bool SimDevice::takeCount(int& skip, int& count)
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

std::string SimDevice::hexBytes(const std::vector<uint8_t>& bytes, size_t max)
{
    std::string text;
    char part[4];
    for (size_t i = 0; i < bytes.size() && i < max; ++i) {
        // Four bytes hold a space, two hex digits and the terminator.
        std::snprintf(part, sizeof part, i ? " %02X" : "%02X", bytes[i]);
        text += part;
    }
    // Past max bytes, the text ends in " ..." to show the cut.
    if (bytes.size() > max)
        text += " ...";
    return text;
}

std::string SimDevice::hexText(const char* format, unsigned a, unsigned b)
{
    char text[128];
    // Both values are always passed; formats with one placeholder simply ignore the second.
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

} // namespace sim
