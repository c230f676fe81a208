#pragma once

#include "hid_backend.h"

#include <string>

// Linux hidraw: interfaces are the /dev/hidrawN nodes, found through sysfs. Attributes come from
// the HID device's uevent, capabilities from its report descriptor. The roots are parameters so
// that tests can point the backend at a fake tree.
class HidrawBackend final : public HidBackend {
public:
    explicit HidrawBackend(std::string sysRoot = "/sys", std::string devRoot = "/dev");

    // Hid: every hidraw node, in node-number order. Mouse and Keyboard: the nodes whose HID
    // device also drives an input device of that kind.
    std::vector<std::string> enumerate(HidInterfaceClass cls) override;
    // Null unless path is a hidrawN of the device root that is, before and after it is opened,
    // the character device whose number sysfs gives for hidrawN (its dev attribute). Anything else
    // in its place (a link, a FIFO, a file, another device) is refused without being opened.
    std::unique_ptr<HidDeviceHandle> open(const std::string& path, bool readWrite) override;

private:
    std::string m_sysRoot;
    std::string m_devRoot;
};
