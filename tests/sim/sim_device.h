#pragma once

#include "hid_backend.h"
#include "sim_chip_table.h"
#include "sim_faults.h"
#include "sim_frame.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// One simulated USB HID device of a chip kind 0 to 12.
//
// User firmware (DeviceMode::User): shows the user IDs (default 7A3D:7903) and takes two requests
// whose payload starts AA 55 A5 5A FF 00 33: byte 7 = 01 prepares the device-information reply
// (bytes 0-1 the REV word, little-endian) for the next get; byte 7 = CC (81 for kind 6) hands over
// to the boot code under the same path, which then shows the kind's ISP IDs (7A3D, product per kind).
//
// Boot code (DeviceMode::Boot) speaks its kind's command set:
// - Direct (kinds 0-5, 7, 8, 12): a set carrying a command prepares the reply that the following
//   gets return (Get Chip Erase Result reads the one prepared by Enable Erase). Kind 12 carries the
//   same frames in 64-byte reports and takes 64-byte data reports.
// - Polled (kind 6): a command prepares its answer, the poll (2A) makes it readable: each get then
//   returns the command's header and its status or value, F0 F0 F0 F0 while busy. After each data
//   report a get returns the acknowledgement 25 AA 55 00 FA FA FA FA. Data reports follow Enable
//   Program once its answer was polled.
// - Wide (kinds 9-11): 64-byte frames 01-05; Enable Erase and the last data report after Enable
//   Program each leave a status report (header, FA FA FA FA, checksum in bytes 8-9) for a plain
//   get; 07 AA 55 (the 8-byte Return User Mode) goes back to user mode.
// Only the bytes a command defines are read: the rest of a longer report is stale and ignored.
// After Enable Program every set is a data report until the announced count has arrived.
//
// Flash: programming ANDs the data into the flash, so only an erase brings bits back. A chip erase
// (address 0, the kind's erase count) erases from the end of the boot area to the end of the
// verify range; the boot area (bytes 0-15 of the direct 8-bit kinds, 0-7 of kind 6, none else)
// holds what the tool never sends but the verify sum includes: tests preset it with the image's
// first bytes (setBootArea). An erase at a non-zero word address erases `count` 512-byte pages.
// Until data is written after a chip erase the chip checksum is the kind's blank sum; after that
// it is the real sum of the flash over the verify range (8-bit: byte sum, 32-bit: word sum).
// Page checksums (06 sub-index 1) are always the real byte sum of the 512 bytes (0xFE00 erased).
//
// Code option: 8 bytes at byte 2*OptionWord of the flash; the kinds with a code-option page
// (kind 8 variant 1: page at word 0xF00, kind 12: word 0x3F00) keep 16 bytes in the page's last
// 16 bytes instead (Get Code Option part s reads 4 bytes at option + 4s, parts 0-3 there).
// Set Code Option overwrites the option bytes (the boot code rewrites its option cell).
//
// Password: the 8-bit kinds refuse Enable Erase, Enable Program and Set Code Option (status
// F5 F5 F5 F5) until Compare ISP Password gave the device's password (default 12 34 56 78).
//
// Thread-safe: every member takes the device's own lock. The class is split by concern: the
// configuration and the HID side (sim_device.cpp), the boot code (sim_boot_code.cpp), the flash,
// its erase and its checksums (sim_flash.cpp).

namespace sim {

enum class DeviceMode { User, Boot };
enum class Direction { Set, Get };

// What the device took a transfer for.
enum class TransferKind {
    UserRequest,  // set with the user firmware's head (code: byte 7), in either mode
    Command,      // set the boot code took as a command (code, subIndex decoded)
    Data,         // set the boot code took as a raw data report
    Ignored,      // set the device had no use for (see protocolErrors())
    Reply,        // get (code: the command whose reply it read, kDataCode, kUserCode, or -1)
};

struct LogEntry {
    uint64_t stamp = 0;            // place in the shared trace order (trace.h)
    Direction direction = Direction::Set;
    TransferKind kind = TransferKind::Ignored;
    int code = -1;
    int subIndex = -1;
    bool ok = true;                // false: the transfer failed (fault, wrong length, device gone)
    DeviceMode mode = DeviceMode::User;  // the device's mode when the transfer arrived
    size_t length = 0;             // report length, report ID included
    std::vector<uint8_t> payload;  // the bytes after the report ID as moved (empty for a failed get)
};

// What a device shows of itself and the set-up of its boot code. A device starts with its
// kind's defaults (defaultConfig); tests change it before or between runs (SimDevice::configure).
struct SimDeviceConfig {
    uint16_t userVendorId = 0x7A3D;  // IDs of the user firmware
    uint16_t userProductId = 0x7903;
    uint16_t bootVendorId = kIspVendorId;  // IDs of the boot code; default: the kind's product ID
    uint16_t bootProductId = 0;
    uint16_t hidVersion = 0x0100;    // VersionNumber of the attributes
    uint16_t rev = 0x0100;           // REV word of the device-information reply
    int reportLength = 9;            // feature report length, report ID included; default 9 or 65 by kind
    std::string path;
    std::vector<HidInterfaceClass> interfaceClasses{HidInterfaceClass::Hid};
    int featureReportId = 0;         // of the first feature value cap; -1: caps unreadable
    int featureValueCaps = 1;        // 0: no value caps (the ID then counts as 0)
    bool capsFail = false;           // no preparsed data
    bool readWriteOpenFails = false; // only the open without access works
    // Version words of the boot code (Get Firmware Version: word 1; the 64-byte set also word 2).
    // Word 1 names the variant the geometry follows: byte 3 (8-bit) or byte 2 (32-bit); one
    // without a record falls back to variant 0. Default: simDefaultVersion(kind).
    uint32_t firmwareVersion1 = 0;
    uint32_t firmwareVersion2 = kDefaultVersion2;
    std::array<uint8_t, 4> password{0x12, 0x34, 0x56, 0x78};  // packed BCD
    bool passwordRequired = true;    // default: the kind's (the 8-bit kinds)

    static SimDeviceConfig defaultConfig(int kind);
};

class SimDevice {
public:
    explicit SimDevice(int kind, DeviceMode mode = DeviceMode::User);

    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // ---- configuration (before or between runs) ----
    int kind() const { return m_kind; }
    SimDeviceConfig config() const { return locked(m_config); }
    // Changes the configuration under the device's lock; `change` must not call the device.
    //   device.configure([](sim::SimDeviceConfig& c) { c.rev = 0x0123; });
    template <typename Change>
    void configure(Change change)
    {
        std::lock_guard lock(m_mutex);
        change(m_config);
    }
    // Shorthands for what nearly every set-up changes.
    void setUserIds(uint16_t vendorId, uint16_t productId)
    {
        configure([&](SimDeviceConfig& c) {
            c.userVendorId = vendorId;
            c.userProductId = productId;
        });
    }
    void setPath(const std::string& path)
    {
        configure([&](SimDeviceConfig& c) { c.path = path; });
    }
    std::string path() const { return config().path; }
    void setVariant(int variant);  // version word 1 := simDefaultVersion(kind, variant)
    int variant() const;           // the variant the geometry follows
    void setMode(DeviceMode mode);

    // ---- flash and code option (before or between runs) ----
    void setBootArea(const std::vector<uint8_t>& bytes);  // at most bootAreaLength() bytes from 0
    uint32_t bootAreaLength() const;
    void setFlash(uint32_t offset, const std::vector<uint8_t>& bytes);  // written as they are
    void fillFlash(uint8_t value);  // the whole flash (default fill 0x00: an old image; the code
                                    // option starts as FF bytes)
    void setCodeOption(const std::vector<uint8_t>& bytes);  // at most codeOptionLength() bytes
    uint32_t codeOptionOffset() const;   // flash byte where the option lies
    uint32_t codeOptionLength() const;   // 8, 16 for the page kinds, 0 for the 32-bit kinds

    // ---- faults (sim_faults.h) ----
    void addTransferFault(const TransferFault& fault);
    void addReplyFault(const ReplyFault& fault);
    void addBusyFault(const BusyFault& fault);
    void addAckFault(const AckFault& fault);
    void addSumFault(const SumFault& fault);
    void disappear();  // gone now: every later open and transfer fails, not enumerated
    void setLatency(std::chrono::microseconds perTransfer);  // real sleep in every transfer
    std::chrono::microseconds latency() const { return locked(m_latency); }
    void clearFaults();  // all of the above except a disappearance that already happened

    // ---- state ----
    DeviceMode mode() const { return locked(m_mode); }
    bool gone() const { return locked(m_gone); }
    uint16_t vendorId() const;   // of the current mode
    uint16_t productId() const;
    std::vector<uint8_t> flash() const { return locked(m_flash); }
    std::vector<uint8_t> flash(uint32_t offset, uint32_t length) const;
    std::vector<uint8_t> codeOption() const;
    bool passwordAccepted() const { return locked(m_passwordAccepted); }
    // Data reports announced by Enable Program and not yet taken.
    int pendingDataReports() const { return locked(m_dataLeft); }
    // Last Set Encryption Algorithm: of the 8-byte sets (-1: none), of the 64-byte set.
    int encryptionAlgorithm() const { return locked(m_encryptionAlgorithm); }
    std::array<uint8_t, 4> wideSecurityParameter() const { return locked(m_wideSecurity); }
    int bootJumps() const { return locked(m_bootJumps); }      // hand-overs to the boot code
    int userReturns() const { return locked(m_userReturns); }  // Return User Mode taken
    int chipErases() const { return locked(m_chipErases); }
    int openCount() const { return locked(m_opens); }          // opens of the path that succeeded
    // What the device received that its firmware does not take: unknown commands, data past the
    // flash, an erase with a wrong count, commands before the password, a boot jump with the
    // other kind's byte. Empty after a faultless run.
    std::vector<std::string> protocolErrors() const { return locked(m_protocolErrors); }

    // ---- log of every transfer and answer ----
    std::vector<LogEntry> log() const { return locked(m_log); }
    void clearLog();
    std::vector<int> commandCodes() const;  // codes of the sets taken as commands, in order
    int dataReportCount() const;            // data reports taken (logged, successful)
    std::string logText() const;            // one line per transfer, for failure messages

    // ---- HID side, used by SimBackend's handles ----
    bool listedIn(HidInterfaceClass cls) const;
    bool canOpen(bool readWrite) const;
    void noteOpen();
    bool attributes(uint16_t& vendorId, uint16_t& productId, uint16_t& version) const;
    bool caps(HidCaps& caps) const;
    bool setFeature(const uint8_t* report, size_t length);  // report[0] the report ID
    bool getFeature(uint8_t* report, size_t length);

private:
    static constexpr size_t kReplySize = 64;  // payload bytes a reply holds

    template <typename T>
    T locked(const T& member) const
    {
        std::lock_guard lock(m_mutex);
        return member;
    }

    // Everything below runs with m_mutex held, or in the constructor.
    // The configuration and the HID side (sim_device.cpp).
    const SimChipKind& chip() const;
    const SimChipVariant& geometry() const;
    bool faultStrikes(const LogEntry& entry);
    void protocolError(const std::string& text);
    static bool takeCount(int& skip, int& count);
    static std::string hexBytes(const std::vector<uint8_t>& bytes, size_t max);
    static std::string hexText(const char* format, unsigned a, unsigned b = 0);

    // The boot code and the user firmware's requests (sim_boot_code.cpp).
    void classifySet(const uint8_t* payload, size_t size, LogEntry& entry) const;
    void handleSet(const uint8_t* payload, size_t size, const LogEntry& entry);
    std::vector<uint8_t> replyForGet();
    void handleUserRequest(const uint8_t* payload);
    void handleData(const uint8_t* payload, size_t size);
    bool execute(const CommandFrame& frame, uint8_t* status);
    void handleDirect(const uint8_t* payload, size_t size);
    void handlePolled(const uint8_t* payload, size_t size);
    void handleWide(const uint8_t* payload, size_t size);
    bool passwordOk(const char* what);
    void resetSession();
    static std::vector<uint8_t> makeReply(const uint8_t* header, const uint8_t* status);
    void applyReplyFaults(std::vector<uint8_t>& reply, int code, int subIndex);
    void setWideStatus(uint8_t code, uint16_t sum, bool accepted);

    // Flash, erase and checksums (sim_flash.cpp).
    void fillOptionBlank();
    uint32_t optionOffset() const;
    uint32_t optionLength() const;
    bool erase(uint32_t wordAddress, uint32_t count);
    uint16_t chipSum(uint32_t wordAddress) const;
    uint16_t pageSum(uint32_t wordAddress) const;
    uint16_t sumOffset(SumKind kind) const;

    mutable std::mutex m_mutex;
    const int m_kind;
    SimDeviceConfig m_config;
    DeviceMode m_mode;

    std::vector<uint8_t> m_flash;
    bool m_erased = false;         // chip erased and nothing written since
    bool m_passwordAccepted = false;
    int m_encryptionAlgorithm = -1;
    std::array<uint8_t, 4> m_wideSecurity{};

    // Reply state.
    std::vector<uint8_t> m_reply;  // what a get returns (payload bytes)
    int m_replyCode = -1;
    std::vector<uint8_t> m_pending;  // polled set: the answer the next poll makes readable
    int m_pendingCode = -1;
    bool m_replyFromPoll = false;
    int m_busyLeft = 0;              // busy reads still to come (polled set); kForever: for good
    int m_ackMissing = 0;            // unacknowledged reads still to come (polled set)

    // Data session after Enable Program.
    int m_dataLeft = 0;
    int m_armedDataLeft = 0;     // polled set: announced, taken once the answer was polled
    uint32_t m_dataAddress = 0;  // flash byte of the next data report

    // Faults.
    std::vector<TransferFault> m_transferFaults;
    std::vector<ReplyFault> m_replyFaults;
    std::vector<BusyFault> m_busyFaults;
    std::vector<AckFault> m_ackFaults;  // dataReport made absolute (index in m_dataTaken)
    std::vector<SumFault> m_sumFaults;
    int m_dataTaken = 0;
    bool m_gone = false;
    std::chrono::microseconds m_latency{0};

    // Counters and log.
    int m_bootJumps = 0;
    int m_userReturns = 0;
    int m_chipErases = 0;
    int m_opens = 0;
    std::vector<std::string> m_protocolErrors;
    std::vector<LogEntry> m_log;
};

} // namespace sim
