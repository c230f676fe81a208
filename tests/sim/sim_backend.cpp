/*
 * Provides the tool's HID backend over simulated devices. The backend owns each SimDevice in a
 * mutex-guarded list and names it with a path built from its index and IDs. enumerate lists the
 * paths by interface class. On open it hands out a SimHandle that forwards attribute, capability
 * and feature-report calls to the device, while install and uninstall register the backend with
 * the tool's HID layer.
 */
#include "sim_backend.h"

#include <cstdio>

namespace sim {

namespace {

// One open of a device path; the device outlives it (the backend owns both).
class SimHandle final : public HidDeviceHandle {
public:
    explicit SimHandle(SimDevice& device)
        : m_device(device)
    {
    }
    bool getAttributes(uint16_t& vendorId, uint16_t& productId, uint16_t& version) override
    {
        return m_device.attributes(vendorId, productId, version);
    }
    bool getCaps(HidCaps& caps) override { return m_device.caps(caps); }
    bool setFeature(const uint8_t* report, size_t length) override { return m_device.setFeature(report, length); }
    bool getFeature(uint8_t* report, size_t length) override { return m_device.getFeature(report, length); }

private:
    SimDevice& m_device;
};

} // namespace

SimBackend::SimBackend() = default;

SimBackend::~SimBackend()
{
    uninstall();
}

SimDevice& SimBackend::addDevice(int kind, DeviceMode mode)
{
    auto device = std::make_unique<SimDevice>(kind, mode);
    std::lock_guard lock(m_mutex);
    const int index = static_cast<int>(m_devices.size());
    // The path uses the IDs the device has when added, with the index masked to 16 bits; index 3
    // with IDs 7A3D:8789 gives "vid_7a3d&pid_8789" and instance "0003".
    device->setPath(defaultPath(index, device->vendorId(), device->productId()));
    m_devices.push_back(std::move(device));
    // The reference stays valid as the list grows, since the vector moves only the pointers.
    return *m_devices.back();
}

int SimBackend::deviceCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_devices.size());
}

SimDevice& SimBackend::device(int index)
{
    std::lock_guard lock(m_mutex);
    // at() throws std::out_of_range on a bad index; the lock is released before the caller uses
    // the reference.
    return *m_devices.at(static_cast<size_t>(index));
}

SimDevice* SimBackend::findDevice(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    for (const auto& device : m_devices) {
        // A gone device is skipped, so opening its path fails.
        if (!device->gone() && device->path() == path)
            return device.get();
    }
    return nullptr;
}

std::string SimBackend::defaultPath(int index, uint16_t vendorId, uint16_t productId)
{
    char path[160];
    std::snprintf(path, sizeof path,
                  "\\\\?\\hid#vid_%04x&pid_%04x#7&1a2b3c4d&0&%04x#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                  vendorId, productId, index & 0xFFFF);
    return path;
}

void SimBackend::install()
{
    KRV_Set_Backend(this);
    m_installed = true;
}

void SimBackend::uninstall()
{
    // The tool's backend is cleared only if it is still this one, leaving a backend installed
    // since then in place; a second call does nothing more.
    if (m_installed && KRV_Get_Backend() == this)
        KRV_Set_Backend(nullptr);
    m_installed = false;
}

std::vector<std::string> SimBackend::enumerate(HidInterfaceClass cls)
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> paths;
    for (const auto& device : m_devices) {
        if (device->listedIn(cls))
            paths.push_back(device->path());
    }
    return paths;
}

std::unique_ptr<HidDeviceHandle> SimBackend::open(const std::string& path, bool readWrite)
{
    SimDevice* device = findDevice(path);
    // An unknown or gone path, or a device that refuses this access mode, gives null, as a failed
    // open.
    if (!device || !device->canOpen(readWrite))
        return nullptr;
    device->noteOpen();
    return std::make_unique<SimHandle>(*device);
}

} // namespace sim
