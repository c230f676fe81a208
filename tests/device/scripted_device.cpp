/*
 * Implements the scripted backend. enumerate and open look devices up in the test's list, and each
 * handle shares its ScriptedDevice, so counters, sent reports and the reply queue stay visible to
 * the test after the layer drops the handle. BackendScope and RecordingClock install themselves as
 * the global backend and delay clock when built and remove themselves when destroyed.
 */
#include "scripted_device.h"

#include "krv_hid.h"

#include <algorithm>
#include <cstring>

namespace {

class ScriptedHandle final : public HidDeviceHandle {
public:
    explicit ScriptedHandle(std::shared_ptr<ScriptedDevice> device)
        : m_device(std::move(device))
    {
    }

    bool getAttributes(uint16_t& vendorId, uint16_t& productId, uint16_t& version) override
    {
        vendorId = m_device->vendorId;
        productId = m_device->productId;
        version = m_device->version;
        return true;
    }

    bool getCaps(HidCaps& caps) override
    {
        if (!m_device->capsReadable)
            return false;
        caps = m_device->caps;
        return true;
    }

    bool setFeature(const uint8_t* report, size_t length) override
    {
        // The index is taken before the failure check, so a failing send still counts and
        // failSetAt = sets fails the next one; a failed send is not added to sent.
        const int index = m_device->sets++;
        if (m_device->onSet)
            m_device->onSet();
        if (index == m_device->failSetAt)
            return false;
        m_device->sent.emplace_back(report, report + length);
        return true;
    }

    bool getFeature(uint8_t* report, size_t length) override
    {
        const int index = m_device->gets++;
        m_device->readLengths.push_back(length);
        // An empty queue fails the read as well, which lets tests fail a read without setting
        // failGetAt.
        if (index == m_device->failGetAt || m_device->replies.empty())
            return false;
        std::vector<uint8_t> reply = m_device->replies.front();
        m_device->replies.pop_front();
        // Zeroes the report, puts report ID 0 first and copies the reply after it, cut to length -
        // 1: a 9-byte read takes 8 reply bytes, and a shorter reply leaves zeros.
        std::memset(report, 0, length);
        report[0] = 0;
        std::copy_n(reply.begin(), std::min(reply.size(), length - 1), report + 1);
        return true;
    }

private:
    std::shared_ptr<ScriptedDevice> m_device;
};

} // namespace

std::shared_ptr<ScriptedDevice> ScriptedBackend::add(const std::string& path, uint16_t vid, uint16_t pid,
                                                     uint16_t reportLength)
{
    auto device = std::make_shared<ScriptedDevice>();
    device->path = path;
    device->vendorId = vid;
    device->productId = pid;
    device->caps.featureReportByteLength = reportLength;
    devices.push_back(device);
    return device;
}

std::vector<std::string> ScriptedBackend::enumerate(HidInterfaceClass cls)
{
    // Logged even when no device has the class, so tests see every class searched.
    enumerated.push_back(cls);
    std::vector<std::string> paths;
    for (const auto& device : devices) {
        if (std::find(device->classes.begin(), device->classes.end(), cls) != device->classes.end())
            paths.push_back(device->path);
    }
    return paths;
}

std::unique_ptr<HidDeviceHandle> ScriptedBackend::open(const std::string& path, bool readWrite)
{
    for (const auto& device : devices) {
        if (device->path != path)
            continue;
        // The kind of open asked for must be allowed; a refused open returns null without
        // counting, and so does a path that no device has.
        if (readWrite ? !device->opensReadWrite : !device->opensWithoutAccess)
            return nullptr;
        ++device->opens;
        if (!readWrite)
            ++device->readOnlyOpens;
        return std::make_unique<ScriptedHandle>(device);
    }
    return nullptr;
}

BackendScope::BackendScope(HidBackend* backend)
{
    // Resets before installing, so each test starts with an empty table and no selection.
    KRV_Reset();
    KRV_Set_Backend(backend);
}

BackendScope::~BackendScope()
{
    KRV_Set_Backend(nullptr);
    KRV_Reset();
}

RecordingClock::RecordingClock()
{
    SetDelayClock(this);
}

RecordingClock::~RecordingClock()
{
    SetDelayClock(nullptr);
}

void RecordingClock::requested(uint32_t ms)
{
    waits.push_back(ms);
}

void RecordingClock::sleep(uint32_t ms)
{
    sleeps.push_back(ms);
    now += ms;
}

// Each read advances virtual time by one tick, which is 1 ms at frequency 1000, so a wait that
// polls the counter sees time pass even without a sleep.
int64_t RecordingClock::counter()
{
    ++reads;
    return now++;
}
