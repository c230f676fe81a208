#pragma once

#include "hid_backend.h"
#include "sim_device.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A HidBackend holding any number of simulated devices. Devices are enumerated per interface
// class in the order they were added (a gone device no longer appears) and opened by path.
//
//   sim::SimBackend backend;
//   backend.install();                       // KRV_Set_Backend(&backend) until destruction
//   sim::SimDevice& dev = backend.addDevice(0);                      // kind 0, user firmware
//   sim::SimDevice& isp = backend.addDevice(9, sim::DeviceMode::Boot); // kind 9, in its boot code
//
// Devices live as long as the backend; references to them stay valid.

namespace sim {

class SimBackend : public HidBackend {
public:
    SimBackend();
    ~SimBackend() override;

    SimBackend(const SimBackend&) = delete;
    SimBackend& operator=(const SimBackend&) = delete;

    // Adds a device with the default path of its position (defaultPath), listed in the Hid class.
    SimDevice& addDevice(int kind, DeviceMode mode = DeviceMode::User);
    int deviceCount() const;
    SimDevice& device(int index);         // in the order added
    SimDevice* findDevice(const std::string& path);

    // A Windows-like interface path; the serial text (between the second and third '#') is
    // 7&1a2b3c4d&0&<index as 4 hex digits>, so every device of a backend has its own.
    static std::string defaultPath(int index, uint16_t vendorId, uint16_t productId);

    void install();    // KRV_Set_Backend(this)
    void uninstall();  // KRV_Set_Backend(nullptr) when this backend is installed; also on destruction

    std::vector<std::string> enumerate(HidInterfaceClass cls) override;
    std::unique_ptr<HidDeviceHandle> open(const std::string& path, bool readWrite) override;

private:
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<SimDevice>> m_devices;
    bool m_installed = false;
};

} // namespace sim
