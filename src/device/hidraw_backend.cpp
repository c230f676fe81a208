#include "hidraw_backend.h"

#include "hid_report_descriptor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxDescriptorSize = 4096;  // HID_MAX_DESCRIPTOR_SIZE of the kernel
constexpr size_t kMaxSysfsText = 64 * 1024;

bool readSmallFile(const fs::path& path, std::string& out, size_t limit)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(limit + 1, '\0');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    const auto got = in.gcount();
    if (got < 0 || static_cast<size_t>(got) > limit)
        return false;
    out.resize(static_cast<size_t>(got));
    return true;
}

// Node number of "hidrawN", or -1.
int hidrawNumber(const std::string& name)
{
    static const std::string prefix = "hidraw";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 || name.size() > prefix.size() + 6)
        return -1;
    int number = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return -1;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

// The lowest word of an input device's key capability bitmap sets bits 1 to 31 on keyboards.
bool looksLikeKeyboard(const fs::path& inputDir)
{
    std::string text;
    if (!readSmallFile(inputDir / "capabilities" / "key", text, kMaxSysfsText))
        return false;
    std::istringstream words(text);
    std::string word, last;
    while (words >> word)
        last = word;
    if (last.empty() || last.size() > 16)
        return false;
    char* end = nullptr;
    const unsigned long long bits = std::strtoull(last.c_str(), &end, 16);
    if (!end || *end != '\0')
        return false;
    return (bits & 0xFFFFFFFEull) == 0xFFFFFFFEull;
}

bool drivesInputOfClass(const fs::path& hidDevice, HidInterfaceClass cls)
{
    std::error_code ec;
    fs::directory_iterator inputs(hidDevice / "input", ec);
    if (ec)
        return false;
    for (const auto& input : inputs) {
        if (cls == HidInterfaceClass::Keyboard) {
            if (looksLikeKeyboard(input.path()))
                return true;
            continue;
        }
        fs::directory_iterator handlers(input.path(), ec);
        if (ec)
            continue;
        for (const auto& handler : handlers) {
            if (handler.path().filename().string().rfind("mouse", 0) == 0)
                return true;
        }
    }
    return false;
}

// The device number sysfs gives for a hidraw node ("MAJOR:MINOR" in its dev attribute).
bool readDeviceNumber(const fs::path& sysNode, dev_t& number)
{
    std::string text;
    if (!readSmallFile(sysNode / "dev", text, 64))
        return false;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || text.size() > 24)
        return false;
    unsigned long parts[2] = {0, 0};
    const std::string digits[2] = {text.substr(0, colon), text.substr(colon + 1)};
    for (int i = 0; i < 2; ++i) {
        if (digits[i].find_first_not_of("0123456789") != std::string::npos)
            return false;
        parts[i] = std::strtoul(digits[i].c_str(), nullptr, 10);
    }
    number = makedev(parts[0], parts[1]);
    return true;
}

class HidrawHandle final : public HidDeviceHandle {
public:
    HidrawHandle(int fd, fs::path hidDevice)
        : m_fd(fd)
        , m_hidDevice(std::move(hidDevice))
    {
    }
    ~HidrawHandle() override { ::close(m_fd); }

    bool getAttributes(uint16_t& vendorId, uint16_t& productId, uint16_t& version) override
    {
        std::string text;
        if (!readSmallFile(m_hidDevice / "uevent", text, kMaxSysfsText))
            return false;
        std::istringstream lines(text);
        std::string line;
        bool found = false;
        while (std::getline(lines, line)) {
            unsigned bus = 0, vendor = 0, product = 0;
            if (std::sscanf(line.c_str(), "HID_ID=%x:%x:%x", &bus, &vendor, &product) == 3) {
                vendorId = static_cast<uint16_t>(vendor);
                productId = static_cast<uint16_t>(product);
                found = true;
                break;
            }
        }
        if (!found)
            return false;
        // The release number lives on the USB device, two levels above the HID device.
        std::error_code ec;
        const fs::path real = fs::canonical(m_hidDevice, ec);
        std::string bcd;
        if (!ec && readSmallFile(real.parent_path().parent_path() / "bcdDevice", bcd, 64))
            version = static_cast<uint16_t>(std::strtoul(bcd.c_str(), nullptr, 16));
        return true;
    }

    bool getCaps(HidCaps& caps) override
    {
        std::string descriptor;
        if (!readSmallFile(m_hidDevice / "report_descriptor", descriptor, kMaxDescriptorSize))
            return false;
        return ParseHidReportDescriptor(reinterpret_cast<const uint8_t*>(descriptor.data()), descriptor.size(), caps);
    }

    bool setFeature(const uint8_t* report, size_t length) override
    {
        if (length == 0 || length > 4096)
            return false;
        std::string buffer(reinterpret_cast<const char*>(report), length);
        return ::ioctl(m_fd, HIDIOCSFEATURE(length), buffer.data()) >= 0;
    }

    bool getFeature(uint8_t* report, size_t length) override
    {
        if (length == 0 || length > 4096)
            return false;
        return ::ioctl(m_fd, HIDIOCGFEATURE(length), report) >= 0;
    }

private:
    int m_fd;
    fs::path m_hidDevice;
};

} // namespace

HidrawBackend::HidrawBackend(std::string sysRoot, std::string devRoot)
    : m_sysRoot(std::move(sysRoot))
    , m_devRoot(std::move(devRoot))
{
}

std::vector<std::string> HidrawBackend::enumerate(HidInterfaceClass cls)
{
    std::vector<std::pair<int, std::string>> nodes;
    std::error_code ec;
    const fs::path classDir = fs::path(m_sysRoot) / "class" / "hidraw";
    fs::directory_iterator entries(classDir, ec);
    if (ec)
        return {};
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        const int number = hidrawNumber(name);
        if (number < 0)
            continue;
        if (cls != HidInterfaceClass::Hid && !drivesInputOfClass(entry.path() / "device", cls))
            continue;
        nodes.emplace_back(number, (fs::path(m_devRoot) / name).string());
    }
    std::sort(nodes.begin(), nodes.end());
    std::vector<std::string> paths;
    paths.reserve(nodes.size());
    for (auto& node : nodes)
        paths.push_back(std::move(node.second));
    return paths;
}

std::unique_ptr<HidDeviceHandle> HidrawBackend::open(const std::string& path, bool readWrite)
{
    // Only nodes of our own device folder are opened; anything else is not an interface path.
    const fs::path node(path);
    const std::string name = node.filename().string();
    if (node.parent_path() != fs::path(m_devRoot) || hidrawNumber(name) < 0)
        return nullptr;
    // The feature requests go to whatever the name leads to: it must be the character device that
    // sysfs lists under that name, not a file, a link or another device put in its place.
    const fs::path sysNode = fs::path(m_sysRoot) / "class" / "hidraw" / name;
    dev_t expected = 0;
    if (!readDeviceNumber(sysNode, expected))
        return nullptr;
    const int folder = ::open(m_devRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return nullptr;
    const auto isTheNode = [expected](const struct stat& st) { return S_ISCHR(st.st_mode) && st.st_rdev == expected; };
    // Looked at before it is opened, so that a FIFO in its place cannot hold the open up.
    struct stat st {};
    int fd = -1;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && isTheNode(st)) {
        // O_NONBLOCK stays set: hidraw carries out the feature ioctls alike either way, only a read
        // would wait on it.
        fd = ::openat(folder, name.c_str(),
                      (readWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    }
    ::close(folder);
    if (fd < 0)
        return nullptr;
    // Checked again on the descriptor: the node may have been replaced since it was looked at.
    if (::fstat(fd, &st) != 0 || !isTheNode(st)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<HidrawHandle>(fd, sysNode / "device");
}
