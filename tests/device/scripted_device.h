#pragma once

#include "delay.h"
#include "hid_backend.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A scripted HID device behind the backend seam: it records every report sent to it and answers
// reads from a queue of replies. It knows no protocol.
struct ScriptedDevice {
    std::string path;
    uint16_t vendorId = 0x7A3D;
    uint16_t productId = 0x7300;
    uint16_t version = 0x0100;
    HidCaps caps{9, 1, 0};
    bool capsReadable = true;
    bool opensReadWrite = true;
    bool opensWithoutAccess = true;
    std::vector<HidInterfaceClass> classes{HidInterfaceClass::Hid};

    std::vector<std::vector<uint8_t>> sent;     // whole reports, report ID first
    std::deque<std::vector<uint8_t>> replies;   // payloads, without the report ID
    std::vector<size_t> readLengths;            // report length of every read
    std::function<void()> onSet;                // called as each send arrives, failing or not
    int failSetAt = -1;                         // index of the send that fails (counted from 0)
    int failGetAt = -1;                         // index of the read that fails
    int sets = 0;
    int gets = 0;
    int opens = 0;
    int readOnlyOpens = 0;

    std::vector<uint8_t> sentPayload(size_t i, size_t n) const
    {
        return std::vector<uint8_t>(sent.at(i).begin() + 1, sent.at(i).begin() + 1 + static_cast<long>(n));
    }
};

class ScriptedBackend final : public HidBackend {
public:
    std::shared_ptr<ScriptedDevice> add(const std::string& path, uint16_t vid, uint16_t pid, uint16_t reportLength);

    std::vector<std::string> enumerate(HidInterfaceClass cls) override;
    std::unique_ptr<HidDeviceHandle> open(const std::string& path, bool readWrite) override;

    std::vector<std::shared_ptr<ScriptedDevice>> devices;
    std::vector<HidInterfaceClass> enumerated;  // classes in the order they were searched
};

// Installs a backend for the life of a test and restores the real one.
class BackendScope {
public:
    explicit BackendScope(HidBackend* backend);
    ~BackendScope();
};

// Records each Delay asked for; sleeps and busy waits take no real time.
class RecordingClock final : public DelayClock {
public:
    RecordingClock();
    ~RecordingClock() override;

    void requested(uint32_t ms) override;
    void sleep(uint32_t ms) override;
    int64_t frequency() override { return 1000; }
    int64_t counter() override;

    std::vector<uint32_t> waits;   // every Delay argument, in order
    std::vector<uint32_t> sleeps;  // every sleep
    int64_t now = 0;               // ms of virtual time
    int64_t reads = 0;
};
