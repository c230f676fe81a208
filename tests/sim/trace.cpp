/*
 * Builds and searches one time-ordered trace for tests. Each recorded event takes a stamp from
 * nextStamp. traceOf turns a device's transfer log or the clock's waits into stamped text entries,
 * and merge joins such lists and orders them by stamp. textsFrom, find and describe then read the
 * merged trace for assertions and failure messages.
 */
#include "trace.h"

#include "sim_device.h"
#include "virtual_clock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace sim {

uint64_t nextStamp()
{
    // A single atomic counter starting at 1 keeps stamps unique and increasing across threads, and
    // 0 is never handed out.
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
}

Trace merge(const std::vector<Trace>& parts)
{
    Trace out;
    for (const Trace& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    // stable_sort keeps entries with equal stamps in the order of the parts and of each part.
    std::stable_sort(out.begin(), out.end(),
                     [](const TraceEntry& a, const TraceEntry& b) { return a.stamp < b.stamp; });
    return out;
}

namespace {

std::string hexCode(int code)
{
    char text[8];
    // Only the low byte is printed, as two uppercase hex digits, so code 0x128 prints "28".
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(code & 0xFF));
    return text;
}

std::string textOf(const LogEntry& entry)
{
    std::string text;
    if (entry.direction == Direction::Get) {
        // The data and user sentinels are checked first. Any other negative code, such as
        // kAnyCode, prints a bare "read".
        if (entry.code == kDataCode)
            text = "read data";
        else if (entry.code == kUserCode)
            text = "read user";
        else if (entry.code < 0)
            text = "read";
        else
            text.append("read ").append(hexCode(entry.code));
    } else {
        switch (entry.kind) {
        case TransferKind::Command:
            text.append("send ").append(hexCode(entry.code));
            // The sub-index is printed in decimal and left out when 0, giving "send 28.1" or plain
            // "send 28".
            if (entry.subIndex > 0)
                text.append(".").append(std::to_string(entry.subIndex));
            break;
        case TransferKind::Data:
            text = "data";
            break;
        case TransferKind::UserRequest:
            text.append("request ").append(hexCode(entry.code));
            break;
        // A set of any other kind, one the device had no use for, prints "ignored".
        default:
            text = "ignored";
            break;
        }
    }
    if (!entry.ok)
        text += " failed";
    return text;
}

} // namespace

Trace traceOf(const SimDevice& device)
{
    Trace out;
    for (const LogEntry& entry : device.log())
        out.push_back({entry.stamp, textOf(entry)});
    return out;
}

Trace traceOf(const VirtualClock& clock)
{
    Trace out;
    for (const VirtualClock::Wait& wait : clock.stampedWaits())
        out.push_back({wait.stamp, "wait " + std::to_string(wait.ms)});
    return out;
}

std::vector<std::string> textsFrom(const Trace& trace, size_t first, size_t count)
{
    std::vector<std::string> out;
    for (size_t i = first; i < trace.size() && out.size() < count; ++i)
        out.push_back(trace[i].text);
    return out;
}

size_t find(const Trace& trace, const std::string& text, size_t from)
{
    for (size_t i = from; i < trace.size(); ++i) {
        if (trace[i].text == text)
            return i;
    }
    // Returning trace.size() for "not found" lets callers pass the result straight back as a
    // `from` or compare it with size.
    return trace.size();
}

std::string describe(const Trace& trace, size_t at, size_t context)
{
    size_t first = 0, last = trace.size();
    // SIZE_MAX prints the whole trace. Otherwise the window is clipped at both ends: at 3 with
    // context 12 prints entries 0 to 15, and the "> " marker goes on entry `at`.
    if (at != SIZE_MAX) {
        first = at > context ? at - context : 0;
        last = std::min(trace.size(), at + context + 1);
    }
    std::string text;
    for (size_t i = first; i < last; ++i)
        text += (i == at ? "> " : "  ") + std::to_string(i) + ": " + trace[i].text + '\n';
    return text;
}

} // namespace sim
