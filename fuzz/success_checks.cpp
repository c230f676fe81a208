/*
 * Checks a device-reply run that the procedure called a success and traps on the first promise it
 * finds broken. It walks the device's obligations for retries, unread or refused replies and the
 * blank-check and verify order. It then checks the reported version against the catalogue entry
 * for `kind`, with extra byte rules for the 32-bit kinds. Last, it compares the flash with `image`
 * over the checksummed length.
 */
#include "success_checks.h"

#include "chip_catalogue.h"
#include "reply_device.h"
#include "sim_frame.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace device_replies {

namespace {

// The three values that bytes 2 and 3 of version2 may each take for a 32-bit kind to pass.
bool securityByteAllowed(uint8_t value)
{
    return value == 0xFF || value == 0xA5 || value == 0x5A;
}

} // namespace

void broken(const char* what)
{
    std::fprintf(stderr, "device replies: %s\n", what);
    std::fflush(stderr);
    // The flush comes first so the message is out before the trap ends the process.
    __builtin_trap();
}

void checkSuccess(int kind, const ReplyDevice& device, bool answeredNo, const std::vector<uint8_t>& image)
{
    if (answeredNo)
        broken("success although the crystal question was answered No");

    int retries = 0;
    bool blankChecked = false;
    bool lastSumVerified = false;
    for (const Obligation& obligation : device.obligations()) {
        // A retried obligation is only counted; its reply is not held to the read and accept
        // rules.
        if (obligation.retried) {
            ++retries;
            continue;
        }
        if (obligation.reads == 0)
            broken("success although a command's reply was never read");
        if (!obligation.accepted)
            broken("success although a reply was not accepting (header, acknowledgement or checksum)");
        if (obligation.type == Obligation::Type::ChipSum || obligation.type == Obligation::Type::WideStatus) {
            blankChecked = blankChecked || obligation.blankCheck;
            // Only the last sum or status obligation decides this, so a run whose final sum was a
            // blank check fails even if a verify came earlier.
            lastSumVerified = !obligation.blankCheck;
        }
    }
    // One retry means two sends, so a second retry breaks the promise.
    if (retries > 1)
        broken("Enter ISP Mode sent more than twice");
    if (!blankChecked || !lastSumVerified)
        broken("success without a blank check and a verify after programming");

    const std::optional<uint32_t> version = device.version1();
    const DeviceKindEntry& entry = g_DeviceKind[kind];
    if (!version || sim::byteOf(*version, 0) != entry.FwId[0] || sim::byteOf(*version, 1) != entry.FwId[1])
        broken("success with a version of another chip family");
    const int record = device.record();
    if (record < 0)
        broken("success with a variant that has no record");
    const ChipInfo& info = g_ChipInfo[record];
    uint32_t verified = info.ByteSumLength;
    if (IsKv32Kind(kind)) {
        static constexpr uint8_t kChipByte[3] = {3, 2, 1};
        if (sim::byteOf(*version, 2) != 0 || sim::byteOf(*version, 3) != kChipByte[kind - KIND_KV32F739]
            || !securityByteAllowed(sim::byteOf(device.version2(), 2)) || !securityByteAllowed(sim::byteOf(device.version2(), 3)))
            broken("success with a 32-bit version the rules refuse");
        verified = info.WordSumLength;
    }
    // Clamps to the image, so an image shorter than the sum length is compared over its own size,
    // for example 0x6000 bytes against a 0x8000 sum.
    verified = std::min<uint32_t>(verified, uint32_t(image.size()));
    if (!std::equal(image.begin(), image.begin() + verified, device.flash().begin()))
        broken("success although the flash does not hold the image over the verified range");
}

} // namespace device_replies
