/*
 * Walks a HID report descriptor item by item. It keeps only the global report size, count and ID
 * (saved and restored by Push/Pop), the collection nesting, and the Feature main items. Each
 * Feature item adds size × count bits to the total of its report ID. Data, variable Feature fields
 * wider than one bit are counted as value caps. The three HidCaps fields are written only after
 * the whole buffer parses with balanced collections, so a failed parse leaves caps as it was.
 */
#include "hid_report_descriptor.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace {

enum ItemType { kMain = 0, kGlobal = 1, kLocal = 2 };

enum MainTag { kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB, kEndCollection = 0xC };

enum GlobalTag { kReportSize = 0x7, kReportId = 0x8, kReportCount = 0x9, kPush = 0xA, kPop = 0xB };

struct GlobalState {
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

// A 17th nested Push or a 65th open Collection makes the parse fail.
constexpr size_t kMaxStackDepth = 16;
constexpr int kMaxCollectionDepth = 64;
constexpr uint64_t kMaxReportBits = 0xFFFEull * 8;  // the length with its ID byte must fit 16 bits

} // namespace

bool ParseHidReportDescriptor(const uint8_t* data, size_t length, HidCaps& caps)
{
    if (!data && length)
        return false;

    GlobalState global;
    std::vector<GlobalState> stack;
    std::map<uint32_t, uint64_t> featureBits;  // per report ID
    int valueCaps = 0;
    int firstValueReportId = -1;
    int collectionDepth = 0;

    size_t pos = 0;
    while (pos < length) {
        const uint8_t prefix = data[pos++];
        if (prefix == 0xFE) {  // long item: size, tag, data; carries nothing we read
            // A long item is 0xFE, a data-size byte, a tag byte, then that many data bytes. Both
            // header bytes must be present before the size is used.
            if (length - pos < 2)
                return false;
            const size_t size = data[pos];
            pos += 2;
            if (length - pos < size)
                return false;
            pos += size;
            continue;
        }
        static constexpr std::array<size_t, 4> kSizes = {0, 1, 2, 4};
        // Short item prefix: bits 0–1 are the size code (3 means 4 bytes), bits 2–3 the type, bits
        // 4–7 the tag. For example, 0x75 is a 1-byte Global Report Size, and 0xB1 is a 1-byte Main
        // Feature.
        const size_t size = kSizes[prefix & 0x3];
        const int type = (prefix >> 2) & 0x3;
        const int tag = prefix >> 4;
        if (length - pos < size)
            return false;
        uint32_t value = 0;
        for (size_t i = 0; i < size; ++i)
            value |= uint32_t(data[pos + i]) << (8 * i);
        pos += size;

        if (type == kGlobal) {
            switch (tag) {
            case kReportSize:
                global.reportSize = value;
                break;
            case kReportCount:
                global.reportCount = value;
                break;
            case kReportId:
                // Report IDs must be 1 to 255. ID 0 stands for a descriptor without report IDs, so
                // all its Feature bits share one total.
                if (value == 0 || value > 0xFF)
                    return false;
                global.reportId = value;
                break;
            case kPush:
                if (stack.size() >= kMaxStackDepth)
                    return false;
                stack.push_back(global);
                break;
            case kPop:
                if (stack.empty())
                    return false;
                global = stack.back();
                stack.pop_back();
                break;
            default:
                break;
            }
        } else if (type == kMain) {
            switch (tag) {
            case kCollection:
                if (++collectionDepth > kMaxCollectionDepth)
                    return false;
                break;
            case kEndCollection:
                if (--collectionDepth < 0)
                    return false;
                break;
            case kFeature: {
                // Bits add up per report ID across Feature items, and the limit is checked after
                // each item. For example, Report Size 8 with Report Count 7 adds 56 bits.
                uint64_t& bits = featureBits[global.reportId];
                bits += uint64_t(global.reportSize) * global.reportCount;
                if (bits > kMaxReportBits)
                    return false;
                // Flag bit 0 marks Constant (padding) and bit 1 marks Variable. Only non-constant
                // variable fields wider than one bit, with a nonzero count, are value caps.
                const bool constant = value & 0x1;
                const bool variable = value & 0x2;
                if (!constant && variable && global.reportSize > 1 && global.reportCount > 0) {
                    if (valueCaps == 0)
                        firstValueReportId = static_cast<int>(global.reportId);
                    ++valueCaps;
                }
                break;
            }
            case kInput:
            case kOutput:
            default:
                break;
            }
        }
        // Local items (usages) do not change lengths or IDs.
    }
    if (collectionDepth != 0)
        return false;

    uint64_t longestBits = 0;
    for (const auto& [id, bits] : featureBits)
        longestBits = std::max(longestBits, bits);
    // The length is rounded up to whole bytes plus the report-ID byte: 56 bits give 7 + 1 = 8. The
    // 0xFFFE*8-bit cap keeps the largest result at 0xFFFF.
    caps.featureReportByteLength = featureBits.empty() ? 0 : static_cast<uint16_t>((longestBits + 7) / 8 + 1);
    caps.numberFeatureValueCaps = valueCaps;
    caps.firstFeatureValueReportId = valueCaps > 0 ? firstValueReportId : 0;
    return true;
}
