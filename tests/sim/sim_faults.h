#pragma once

#include <cstdint>
#include <vector>

// Faults a test switches on in a simulated device (SimDevice::add...). Counts run from the
// moment a fault is added: a fault added before a run counts from the run's first transfer.

namespace sim {

inline constexpr int kAnyCode = -1;
inline constexpr int kForever = -1;     // as a count: every matching transfer (or poll) from then on
inline constexpr int kDataCode = 0x100; // "code" of a data report, and of the reply acknowledging one
inline constexpr int kUserCode = 0x101; // "code" of a reply of the user firmware

// Which transfers a TransferFault counts.
enum class Match {
    AnyTransfer,  // every set and get
    AnySet,
    AnyGet,
    Command,      // a set the boot code takes as a command (code: kAnyCode, or that command code)
    Reply,        // a get; code: the command whose reply it reads (kDataCode, kUserCode), or kAnyCode
    DataReport,   // a set the boot code takes as a raw data report
    UserRequest,  // a set carrying the user firmware's head; code: its byte 7 (0x01, 0xCC, 0x81) or kAnyCode
};

// The matching transfer fails (the set is not taken, the get leaves the caller's buffer alone).
struct TransferFault {
    Match match = Match::AnyTransfer;
    int code = kAnyCode;
    int skip = 0;            // matching transfers that still pass first
    int count = 1;           // matching transfers that then fail; kForever: all of them
    bool disappear = false;  // the device is gone from the first failing transfer on: every later
                             // transfer and open fails and it is no longer enumerated
};

enum class ReplyFaultType {
    WrongHeader,  // reply byte 0 is the command code XOR 0x80
    Refused,      // status bytes 4 to 7 are kRefusedStatus (a checksum or value reply included)
    Bytes,        // the reply is replaced by `bytes` (rest of the reply zero)
};

inline constexpr uint8_t kRefusedStatus[4] = {0xF5, 0xF5, 0xF5, 0xF5};

// Changes the reply that the boot code prepares for a command (direct and polled sets, and the
// 64-byte set's replies and status reports: code 04 or 05 for the status after an erase or the
// last data report). Code kDataCode: the polled set's acknowledgement of a data report.
struct ReplyFault {
    int code = kAnyCode;     // command code
    int subIndex = -1;       // -1: any sub-index (frame byte 3)
    ReplyFaultType type = ReplyFaultType::Refused;
    std::vector<uint8_t> bytes;
    int skip = 0;            // matching commands answered normally first
    int count = 1;           // matching commands then answered wrongly; kForever: all
};

// Polled set: after a matching command, the next `polls` reads of the poll report busy
// (F0 F0 F0 F0 after the command's header); kForever: busy for good.
struct BusyFault {
    int code = kAnyCode;     // the command (0x24: the erase, reported through Get Chip Erase Result)
    int polls = 1;
    int skip = 0;
    int count = 1;
};

// Polled set: data report number `dataReport` (counted from 0 over the data reports taken after
// the fault is added) is left unacknowledged by the next `reads` reads (byte 4 is F0).
struct AckFault {
    int dataReport = 0;
    int reads = 1;
};

// Which checksum a SumFault changes.
enum class SumKind {
    Blank,       // chip checksum right after a chip erase (every command set)
    Verify,      // chip checksum once data was written (every command set)
    PageBlank,   // page checksum of an erased page
    PageVerify,  // page checksum of a page that holds data
};

// The reported checksum is off by `offset` (added modulo 0x10000) from now on.
struct SumFault {
    SumKind kind = SumKind::Verify;
    uint16_t offset = 1;
};

} // namespace sim
