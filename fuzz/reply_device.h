#pragma once

#include "device_reply_harness.h"
#include "hid_backend.h"
#include "sim_frame.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The device of the device-reply harness: it reads the tool's sets with the simulated device's
// frame model and answers each read with the reply op that the input holds next (the ops are
// listed in device_reply_harness.h). It notes what it owes the tool for every command, so that
// the checks of a successful run can hold the run to it. Traps (broken) when the tool sends or
// reads more than a run can need.

namespace device_replies {

// Record index of a kind's variant in the tool's catalogue, -1 past the table.
int recordOf(int kind, int variant);
// The most data reports a run of the kind can announce: those of its variants 0 and 1.
int largestPacketCount(int kind);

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
    sim::Command command = sim::Command::Unknown;  // the command owed for (none for a data report)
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
    // `image`: the image the tool sends; the boot area holds its first bytes.
    ReplyDevice(int kind, const DeviceReplySetup& setup, InputBytes& input, const uint8_t* image);

    std::vector<std::string> enumerate(HidInterfaceClass cls) override;
    std::unique_ptr<HidDeviceHandle> open(const std::string& path, bool readWrite) override;

    bool set(const uint8_t* report, size_t length);
    bool get(uint8_t* report, size_t length);

    int sends() const { return m_sends; }
    int reads() const { return m_reads; }
    const std::vector<Obligation>& obligations() const { return m_obligations; }
    const std::vector<uint8_t>& flash() const { return m_flash; }
    std::optional<uint32_t> version1() const { return m_version1; }
    uint32_t version2() const { return m_version2; }
    int record() const;  // the catalogue record the version read picks; -1: none

private:
    void dataReport(const uint8_t* payload, size_t size);
    void command(const uint8_t* payload, size_t size);
    int add(Obligation obligation);
    void chipErase();
    void pageErase(uint32_t wordAddress, uint32_t pages);
    std::optional<uint16_t> chipSum() const;
    int readLimit(const Obligation& obligation) const;
    std::array<uint8_t, 64> soundReply(const Obligation& obligation) const;
    bool accepts(const Obligation& obligation, const uint8_t* reply) const;

    const int m_kind;
    const sim::CommandSet m_set;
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

} // namespace device_replies
