/*
 * Checks the HID report descriptor parser against a separate walk of the same bytes. modelOf steps
 * through short and long items, keeps Report Size, Report Count and Report ID with a Push/Pop
 * stack, and tracks collection nesting. It also sums the bits of Feature items per report ID. The
 * entry point requires a failed parse to leave the caps as given and to happen only on a malformed
 * or out-of-bound model. A successful parse must match the model on length, value-cap count and
 * first report ID.
 */
#include "hid_report_descriptor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// The descriptor is checked against a model of its own: the items as the HID class definition
// lays them out, the feature reports' lengths summed per report ID.

namespace {

struct Model {
    bool malformed = false;  // truncated, report ID 0 or above 255, a pop without push, unbalanced collections
    int pushDepth = 0;       // deepest
    int collectionDepth = 0;
    // Largest per-ID feature bit total; 128 bits because one size times count of two 32-bit values
    // already needs 64 bits, and items add on top.
    unsigned __int128 longestBits = 0;
    bool anyFeature = false;
    int valueCaps = 0;
    int firstValueReportId = 0;
};

Model modelOf(const uint8_t* data, size_t size)
{
    Model model;
    struct Globals {
        uint32_t size = 0, count = 0, id = 0;
    } globals;
    std::vector<Globals> pushed;
    std::map<uint32_t, unsigned __int128> bits;
    int depth = 0;
    size_t at = 0;
    while (at < size) {
        const uint8_t prefix = data[at];
        if (prefix == 0xFE) {  // long item: bDataSize, bLongItemTag, then the data
            // Needs the two header bytes after the prefix, then bDataSize data bytes: with 4 bytes
            // left and bDataSize 2, 4 - 3 < 2 marks it truncated.
            if (size - at < 3 || size - at - 3 < data[at + 1]) {
                model.malformed = true;
                return model;
            }
            at += 3 + data[at + 1];
            continue;
        }
        // The low two prefix bits give 0, 1, 2 or 4 data bytes; 0x75 has low bits 01, so one byte
        // follows.
        const size_t length = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (size - at - 1 < length) {
            model.malformed = true;
            return model;
        }
        uint32_t value = 0;
        for (size_t i = 0; i < length; ++i)
            value |= uint32_t(data[at + 1 + i]) << (8 * i);
        at += 1 + length;
        // Bits 2-3 are the item type and bits 4-7 the tag: 0x75 gives type 1, tag 7, the Report
        // Size branch below.
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;
        if (type == 1) {  // global
            if (tag == 7)
                globals.size = value;
            else if (tag == 9)
                globals.count = value;
            else if (tag == 8) {
                // An out-of-range ID marks the model malformed but is still stored, so later sums
                // are keyed by it.
                if (value == 0 || value > 255)
                    model.malformed = true;
                globals.id = value;
            } else if (tag == 10) {
                pushed.push_back(globals);
                model.pushDepth = std::max(model.pushDepth, int(pushed.size()));
            } else if (tag == 11) {
                if (pushed.empty()) {
                    model.malformed = true;
                    return model;
                }
                globals = pushed.back();
                pushed.pop_back();
            }
        } else if (type == 0) {  // main
            if (tag == 10) {
                ++depth;
                model.collectionDepth = std::max(model.collectionDepth, depth);
            } else if (tag == 12) {
                if (--depth < 0)
                    model.malformed = true;
            } else if (tag == 11) {
                model.anyFeature = true;
                // A new ID starts its sum at zero; Feature items before any Report ID add to ID 0.
                unsigned __int128& sum = bits[globals.id];
                sum += (unsigned __int128)globals.size * globals.count;
                model.longestBits = std::max(model.longestBits, sum);
                const bool constant = value & 1, variable = value & 2;
                if (!constant && variable && globals.size > 1 && globals.count > 0) {
                    // The post-increment lets only the first qualifying item record its report ID.
                    if (model.valueCaps++ == 0)
                        model.firstValueReportId = int(globals.id);
                }
            }
        }
    }
    if (depth != 0)
        model.malformed = true;
    return model;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const HidCaps untouched{0xBEEF, -7, -9};
    HidCaps caps = untouched;
    const bool parsed = ParseHidReportDescriptor(data, size, caps);
    const Model model = modelOf(data, size);

    // The report length with its ID byte fits 16 bits.
    const unsigned __int128 bytes = model.anyFeature ? (model.longestBits + 7) / 8 + 1 : 0;
    // bytes rounds the bits up to whole bytes and adds one: 12 bits give (12 + 7) / 8 + 1 = 3.
    if (!parsed) {
        if (caps.featureReportByteLength != untouched.featureReportByteLength
            || caps.numberFeatureValueCaps != untouched.numberFeatureValueCaps
            || caps.firstFeatureValueReportId != untouched.firstFeatureValueReportId)
            __builtin_trap();
        // Well within every bound, a well-formed descriptor is read.
        if (!model.malformed && model.pushDepth <= 8 && model.collectionDepth <= 32 && bytes <= 0xFFFF)
            __builtin_trap();
        return 0;
    }
    // With no value caps the parser must report first report ID 0.
    if (model.malformed || bytes > 0xFFFF || caps.featureReportByteLength != uint16_t(bytes)
        || caps.numberFeatureValueCaps != model.valueCaps
        || caps.firstFeatureValueReportId != (model.valueCaps > 0 ? model.firstValueReportId : 0))
        __builtin_trap();
    return 0;
}
