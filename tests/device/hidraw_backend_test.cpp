/*
 * Builds throwaway sysfs and /dev trees in a temporary folder, laid out as the kernel lays out
 * hidraw nodes, and runs HidrawBackend and the KRV_ search against them. /dev/null takes each
 * hidraw node's place, and the sysfs dev file gives its number, so a node made with mknod matches
 * what sysfs names. The tests cover listing, reading attributes and caps, which paths open may
 * take, and a search that passes bad entries over quietly. Tests that need real device nodes skip
 * without root.
 */
#include "hid_descriptors.h"
#include "hidraw_backend.h"
#include "krv_hid.h"
#include "scripted_device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A character device that takes any open and refuses the feature requests: the stand-in for a
// hidraw node. Its number is what the fake sysfs gives for the node.
constexpr const char* kStandInDevice = "/dev/null";

// The device number of a device file, taken from st_rdev; 0 when stat fails.
dev_t deviceNumber(const char* device)
{
    struct stat st {};
    return ::stat(device, &st) == 0 ? st.st_rdev : 0;
}

std::string deviceNumberText(const char* device)
{
    const dev_t number = deviceNumber(device);
    // Written as major:minor with a newline, the form of the kernel's dev attribute.
    return std::to_string(major(number)) + ":" + std::to_string(minor(number)) + "\n";
}

// A device node at path with the number of device; false when none can be made here (not root).
bool makeNode(const fs::path& path, const char* device, mode_t type = S_IFCHR)
{
    // The permission bits 0600 go with the file type; any mknod failure, such as missing
    // privilege, gives false.
    return ::mknod(path.c_str(), type | 0600, deviceNumber(device)) == 0;
}

// A sysfs and /dev tree in a temporary folder, laid out as the kernel lays it out.
class FakeSysfs {
public:
    // The folder name joins the process id and a per-process counter, so trees from parallel test
    // runs, or several trees in one test, do not share a root.
    FakeSysfs()
        : m_root(fs::temp_directory_path() / ("kv-sysfs-" + std::to_string(::getpid()) + "-" + std::to_string(s_count++)))
    {
        fs::create_directories(m_root / "sys/class/hidraw");
        fs::create_directories(m_root / "dev");
    }
    ~FakeSysfs() { fs::remove_all(m_root); }

    std::string sys() const { return (m_root / "sys").string(); }
    std::string dev() const { return (m_root / "dev").string(); }

    // Adds hidrawN with its HID device under a USB interface; returns the HID device folder.
    fs::path add(int n, uint16_t vid, uint16_t pid, const std::vector<uint8_t>& descriptor)
    {
        char hidName[64];
        // The HID folder is named bus:vid:pid.instance, with instance n + 1; add(2, 0x7A3D,
        // 0x8789, ...) gives 0003:7A3D:8789.0003.
        std::snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", vid, pid, n + 1);
        const fs::path usbDevice = m_root / "sys/devices/usb1" / ("1-" + std::to_string(n + 1));
        // The HID device sits in interface 1-(n+1):1.0 of USB device 1-(n+1), and that USB
        // device's bcdDevice gives the version.
        const fs::path hid = usbDevice / ("1-" + std::to_string(n + 1) + ":1.0") / hidName;
        fs::create_directories(hid);
        write(usbDevice / "bcdDevice", "0213\n");
        char uevent[128];
        // HID_ID gives vid and pid as eight hex digits each; one test removes this file to make an
        // entry the search must skip.
        std::snprintf(uevent, sizeof uevent, "DRIVER=hid-generic\nHID_ID=0003:%08X:%08X\nHID_NAME=Test\n", vid, pid);
        write(hid / "uevent", uevent);
        write(hid / "report_descriptor", std::string(descriptor.begin(), descriptor.end()));
        const fs::path node = sysNode(n);
        fs::create_directories(node);
        // The class node's device link leads to the HID folder, where the descriptor and uevent
        // are found, with the USB attributes two levels above.
        fs::create_directory_symlink(hid, node / "device");
        write(node / "dev", deviceNumberText(kStandInDevice));
        // makeNode runs first on each call, so one failed node does not stop later ones being
        // tried, and m_nodesMade stays true only while every call succeeds.
        m_nodesMade = makeNode(devNode(n), kStandInDevice) && m_nodesMade;
        return hid;
    }

    // Whether every node added is a device node: making one needs root.
    bool nodesMade() const { return m_nodesMade; }

    fs::path sysNode(int n) const { return m_root / "sys/class/hidraw" / ("hidraw" + std::to_string(n)); }
    fs::path devNode(int n) const { return m_root / "dev" / ("hidraw" + std::to_string(n)); }

    // Replaces any existing file; binary mode keeps descriptor bytes exactly as given.
    static void write(const fs::path& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }

private:
    static inline int s_count = 0;
    fs::path m_root;
    bool m_nodesMade = true;
};

constexpr const char* kNoNodes = "making a device node needs root";

TEST(HidrawBackend, ListsNodesInNumberOrderAndByInputKind)
{
    FakeSysfs tree;
    // Added as 10, 2, 3 but listed as 2, 3, 10, which is number order; text order would put
    // hidraw10 before hidraw2.
    tree.add(10, 0x7A3D, 0x8789, descriptors::kVendorFeature8);
    const fs::path mouse = tree.add(2, 0x7A3D, 0x8789, descriptors::kBootMouse);
    const fs::path keyboard = tree.add(3, 0x7A3D, 0x8789, descriptors::kKeyboardWithIds);
    // The mouse's input gets a mouse folder and the keyboard's input a key capability bitmap; the
    // mouse also gets a key bitmap, which must not make it a keyboard.
    fs::create_directories(mouse / "input/input7/mouse1");
    fs::create_directories(keyboard / "input/input8/capabilities");
    FakeSysfs::write(keyboard / "input/input8/capabilities/key", "1000000000007 ff9f207ac14057ff febeffdfffefffff fffffffffffffffe\n");
    fs::create_directories(mouse / "input/input9/capabilities");
    FakeSysfs::write(mouse / "input/input9/capabilities/key", "1f0000 0 0 0 0\n");

    HidrawBackend backend(tree.sys(), tree.dev());
    // This test does not skip without root, so the listing must come from sysfs even where no /dev
    // node exists.
    EXPECT_EQ(backend.enumerate(HidInterfaceClass::Hid),
              (std::vector<std::string>{tree.dev() + "/hidraw2", tree.dev() + "/hidraw3", tree.dev() + "/hidraw10"}));
    EXPECT_EQ(backend.enumerate(HidInterfaceClass::Mouse), (std::vector<std::string>{tree.dev() + "/hidraw2"}));
    EXPECT_EQ(backend.enumerate(HidInterfaceClass::Keyboard), (std::vector<std::string>{tree.dev() + "/hidraw3"}));
}

TEST(HidrawBackend, ReadsAttributesAndCapsFromSysfs)
{
    FakeSysfs tree;
    tree.add(0, 0x7A3D, 0x7900, descriptors::kVendorFeature64);
    if (!tree.nodesMade())
        GTEST_SKIP() << kNoNodes;
    HidrawBackend backend(tree.sys(), tree.dev());
    auto handle = backend.open(tree.dev() + "/hidraw0", true);
    ASSERT_TRUE(handle);
    uint16_t vid = 0, pid = 0, version = 0;
    ASSERT_TRUE(handle->getAttributes(vid, pid, version));
    EXPECT_EQ(vid, 0x7A3D);
    EXPECT_EQ(pid, 0x7900);
    // From the bcdDevice text 0213 of the USB device above the HID folder.
    EXPECT_EQ(version, 0x0213);
    HidCaps caps;
    ASSERT_TRUE(handle->getCaps(caps));
    // One byte more than the 64 data bytes of the vendor feature.
    EXPECT_EQ(caps.featureReportByteLength, 65);
    EXPECT_EQ(caps.firstFeatureValueReportId, 0);

    // The stand-in is no hidraw device: the feature requests fail.
    uint8_t report[65] = {};
    EXPECT_FALSE(handle->setFeature(report, sizeof report));
    EXPECT_FALSE(handle->getFeature(report, sizeof report));
}

// What open is given: a path into a tree that holds hidraw0 as sysfs and /dev give it.
struct OpenCase {
    const char* name;
    std::function<std::string(FakeSysfs&)> path;  // may change the tree first
    // Whether both opens, read-write and read-only, are expected to succeed.
    bool opens;
    bool needsRoot = false;  // makes a device node
};

void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.name;
}

class HidrawOpen : public testing::TestWithParam<OpenCase> {
};

// Both opens, read-write and the read-only fallback, give the same answer and write nothing; a FIFO
// in the node's place would hold a read-only open up if it were opened.
TEST_P(HidrawOpen, OpensOnlyTheCharacterDeviceThatSysfsNames)
{
    const OpenCase& c = GetParam();
    FakeSysfs tree;
    tree.add(0, 0x7A3D, 0x7900, descriptors::kVendorFeature64);
    if (c.needsRoot && !tree.nodesMade())
        GTEST_SKIP() << kNoNodes;
    const std::string path = c.path(tree);
    HidrawBackend backend(tree.sys(), tree.dev());

    // Output is captured around both opens, so anything either of them prints fails the test.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool openedReadWrite = backend.open(path, true) != nullptr;
    const bool openedReadOnly = backend.open(path, false) != nullptr;
    const std::string written = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();

    EXPECT_EQ(openedReadWrite, c.opens);
    EXPECT_EQ(openedReadOnly, c.opens);
    EXPECT_EQ(written, "");
}

// hidraw0 of /dev replaced by what `make` puts at its path.
std::string nodeReplacedBy(FakeSysfs& tree, const std::function<void(const fs::path&)>& make)
{
    // Removes hidraw0 from /dev, lets make put something at its path and returns that path;
    // without root the node was never made, and the remove finds nothing.
    const fs::path node = tree.devNode(0);
    fs::remove(node);
    make(node);
    return node.string();
}

// Each case runs under its own name; the cases that make a device node skip without root.
INSTANTIATE_TEST_SUITE_P(
    HidrawBackend, HidrawOpen,
    testing::Values(
        OpenCase{"NodeAsSysfsGivesIt", [](FakeSysfs& t) { return t.devNode(0).string(); }, true, true},
        OpenCase{"LinkToTheDeviceSysfsGives",
                 [](FakeSysfs& t) {
                     // A symbolic link to the very device that sysfs numbers is still refused: the
                     // path itself must be the node.
                     return nodeReplacedBy(t, [](const fs::path& node) { fs::create_symlink(kStandInDevice, node); });
                 },
                 false},
        OpenCase{"RegularFileInPlaceOfTheNode",
                 [](FakeSysfs& t) { return nodeReplacedBy(t, [](const fs::path& node) { FakeSysfs::write(node, ""); }); },
                 false},
        OpenCase{"FifoInPlaceOfTheNode",
                 [](FakeSysfs& t) { return nodeReplacedBy(t, [](const fs::path& node) { ::mkfifo(node.c_str(), 0600); }); },
                 false},
        OpenCase{"FolderInPlaceOfTheNode",
                 [](FakeSysfs& t) { return nodeReplacedBy(t, [](const fs::path& node) { fs::create_directory(node); }); },
                 false},
        OpenCase{"OtherCharacterDevice",
                 [](FakeSysfs& t) {
                     // A character device with a different number from the one sysfs gives.
                     return nodeReplacedBy(t, [](const fs::path& node) { makeNode(node, "/dev/zero"); });
                 },
                 false, true},
        OpenCase{"BlockDeviceOfTheSameNumber",
                 [](FakeSysfs& t) {
                     // The number sysfs gives but a block device, so a matching number alone is
                     // not enough.
                     return nodeReplacedBy(t, [](const fs::path& node) { makeNode(node, kStandInDevice, S_IFBLK); });
                 },
                 false, true},
        OpenCase{"SysfsGivesNoNumber",
                 [](FakeSysfs& t) {
                     // Without the sysfs dev file there is no number to match, so even the right
                     // node is refused.
                     fs::remove(t.sysNode(0) / "dev");
                     return t.devNode(0).string();
                 },
                 false},
        OpenCase{"SysfsNumberNotMajorColonMinor",
                 [](FakeSysfs& t) {
                     // Text after the newline spoils the number, so the whole file must be
                     // major:minor.
                     FakeSysfs::write(t.sysNode(0) / "dev", deviceNumberText(kStandInDevice) + "0");
                     return t.devNode(0).string();
                 },
                 false},
        OpenCase{"NodeThatIsGone", [](FakeSysfs& t) { return t.dev() + "/hidraw9"; }, false},
        OpenCase{"PathOutsideTheFolderByItsForm", [](FakeSysfs& t) { return t.dev() + "/../dev/hidraw0"; }, false},
        OpenCase{"NameNotHidrawN", [](FakeSysfs& t) { return t.dev() + "/hidraw0x"; }, false},
        OpenCase{"PathOfAnotherFolder", [](FakeSysfs&) { return std::string("/etc/passwd"); }, false},
        OpenCase{"EmptyPath", [](FakeSysfs&) { return std::string(); }, false}),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// The whole search, and a transfer, write nothing, whatever stands in a node's place; a FIFO is
// passed over at once.
TEST(HidrawBackend, SearchSkipsBadEntriesAndVanishedDevices)
{
    FakeSysfs tree;
    tree.add(0, 0x7A3D, 0x8789, descriptors::kVendorFeature8);
    // A truncated descriptor, so this device must be passed over.
    const fs::path truncated = tree.add(1, 0x7A3D, 0x8789, {0x06, 0x00, 0xFF, 0x26});
    const fs::path noUevent = tree.add(2, 0x7A3D, 0x8789, descriptors::kVendorFeature8);
    fs::remove(noUevent / "uevent");
    tree.add(3, 0x7A3D, 0x8789, descriptors::kVendorFeature8);
    fs::remove(fs::path(tree.dev()) / "hidraw3");  // unplugged between listing and open
    tree.add(4, 0x7A3D, 0x8789, descriptors::kVendorFeature8);
    tree.add(5, 0x7A3D, 0x8789, descriptors::kVendorFeature8);
    fs::remove(tree.devNode(5));
    FakeSysfs::write(tree.devNode(5), "");
    tree.add(6, 0x7A3D, 0x8789, descriptors::kVendorFeature8);
    fs::remove(tree.devNode(6));
    // Making a FIFO needs no root, so this must succeed in every run.
    ASSERT_EQ(::mkfifo(tree.devNode(6).c_str(), 0600), 0);
    tree.add(7, 0x7A3D, 0x8789, descriptors::kVendorFeature8);
    fs::remove(tree.devNode(7));
    makeNode(tree.devNode(7), "/dev/zero");  // a device, not the one sysfs gives
    (void)truncated;

    HidrawBackend backend(tree.sys(), tree.dev());
    // BackendScope hands this backend to the KRV_ functions while it lives.
    BackendScope scope(&backend);
    KRV_Set_ReportLength(8);
    const uint8_t payload[8] = {};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int32_t found = KRV_Open_HID(0x7A3D, 0x8789);
    const int sent = KRV_Set_Feature(0, 0, payload, 8);
    const std::string written = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();

    // Checked before the root skip, so the quiet search holds even when no node could be made.
    EXPECT_EQ(written, "");
    if (!tree.nodesMade())
        GTEST_SKIP() << kNoNodes;
    EXPECT_EQ(found, 0);
    EXPECT_EQ(sent, 0);  // the stand-in takes no feature report
    // Of hidraw0 to hidraw7, only 0 and 4 have a good descriptor, a uevent and the node that sysfs
    // names.
    ASSERT_EQ(KRV_Get_DeviceNum(), 2);
    EXPECT_EQ(std::string(g_HidDevice[0].DevicePath), tree.dev() + "/hidraw0");
    EXPECT_EQ(std::string(g_HidDevice[1].DevicePath), tree.dev() + "/hidraw4");
    EXPECT_EQ(std::string(g_HidDevice[0].SerialNumber), tree.dev() + "/hidraw0");
}

TEST(HidrawBackend, MissingClassFolderYieldsNothing)
{
    // A sysfs root without the hidraw class folder gives an empty list, not an error.
    HidrawBackend backend("/nonexistent-sysfs-root", "/dev");
    EXPECT_TRUE(backend.enumerate(HidInterfaceClass::Hid).empty());
}

} // namespace
