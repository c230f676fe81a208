#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One order for everything a test records: the clock's waits, the simulated devices' transfers,
// the run windows' calls. Each record takes a stamp from nextStamp() as its event happens, so
// that the separate lists merge into the order in which things happened, across threads too.
//
//   sim::Trace trace = sim::merge({sim::traceOf(device), sim::traceOf(clock), windowTrace});
//   // "send 04", "pos 1", "wait 17", "pos 2", ...

namespace sim {

class SimDevice;
class VirtualClock;

uint64_t nextStamp();

struct TraceEntry {
    uint64_t stamp = 0;
    std::string text;
};
using Trace = std::vector<TraceEntry>;

// The parts in stamp order.
Trace merge(const std::vector<Trace>& parts);

// A device's transfers: "send 28" or "send 28.1" for a command (code in hex, sub-index when not
// 0), "data" for a data report, "request CC" for a request to the user firmware, "ignored" for a
// set the device had no use for, "read 28" for a read of a command's reply ("read data" for an
// acknowledgement, "read user" for the user firmware's), " failed" added when the transfer failed.
Trace traceOf(const SimDevice& device);
// The clock's waits: "wait 17".
Trace traceOf(const VirtualClock& clock);

// Entries from `first` on, at most `count` of them, as their texts.
std::vector<std::string> textsFrom(const Trace& trace, size_t first, size_t count);
// Index of the first entry at or after `from` whose text is `text`; trace.size() when none.
size_t find(const Trace& trace, const std::string& text, size_t from = 0);
// The whole trace, one entry a line, for failure messages; around `at` only when given.
std::string describe(const Trace& trace, size_t at = SIZE_MAX, size_t context = 12);

} // namespace sim
