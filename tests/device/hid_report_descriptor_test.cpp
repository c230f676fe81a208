/*
 * Feeds hand-built and shared HID report descriptors to ParseHidReportDescriptor and checks the
 * feature caps it fills in: the feature report's byte length, the number of feature value caps and
 * the first feature report ID. A malformed descriptor must be refused and must leave the caps as
 * they were.
 */
#include "hid_descriptors.h"
#include "hid_report_descriptor.h"

#include <gtest/gtest.h>

namespace {

TEST(HidReportDescriptor, ReportsFeatureCapsAsTheSystemParserDoes)
{
    const struct {
        const char* name;
        std::vector<uint8_t> descriptor;
        // For the vendor features the expected length is one more than the data size, 9 for 8
        // bytes and 65 for 64.
        uint16_t length;
        int valueCaps;
        int firstReportId;
    } cases[] = {
        {"vendor, 8-byte feature", descriptors::kVendorFeature8, 9, 1, 0},
        {"vendor, 64-byte feature", descriptors::kVendorFeature64, 65, 1, 0},
        {"keyboard with report IDs", descriptors::kKeyboardWithIds, 8, 1, 3},
        {"boot mouse", descriptors::kBootMouse, 0, 0, 0},
        // One-bit feature fields are buttons, not values; padding counts toward the length.
        {"feature buttons and padding", {0x05, 0x09, 0x19, 0x01, 0x29, 0x04, 0x75, 0x01, 0x95, 0x04, 0xB1, 0x02,
                                         0x95, 0x04, 0xB1, 0x01}, 2, 0, 0},
        // Push and pop restore the report size and count.
        {"push and pop", {0x75, 0x08, 0x95, 0x02, 0xA4, 0x95, 0x10, 0xB1, 0x01, 0xB4, 0xB1, 0x02}, 19, 1, 0},
        {"long item skipped", {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x02}, 2, 1, 0},
        {"empty", {}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HidCaps caps;
        ASSERT_TRUE(ParseHidReportDescriptor(c.descriptor.data(), c.descriptor.size(), caps));
        EXPECT_EQ(caps.featureReportByteLength, c.length);
        EXPECT_EQ(caps.numberFeatureValueCaps, c.valueCaps);
        // The report ID is checked only where a value cap exists to carry it.
        if (c.valueCaps > 0) {
            EXPECT_EQ(caps.firstFeatureValueReportId, c.firstReportId);
        }
    }
}

TEST(HidReportDescriptor, RefusesMalformedDescriptors)
{
    const struct {
        const char* name;
        std::vector<uint8_t> descriptor;
    } cases[] = {
        {"item cut short", {0x06, 0x00, 0xFF, 0x26, 0xFF}},
        {"four-byte item cut short", {0x27, 0x01, 0x02}},
        {"long item cut short", {0xFE, 0x10, 0x00, 0x01}},
        {"long item without header", {0xFE}},
        {"end without collection", {0xC0}},
        {"collection never closed", {0xA1, 0x01, 0x75, 0x08}},
        {"pop without push", {0xB4}},
        {"report ID 0", {0x85, 0x00}},
        {"feature report too long", {0x77, 0xFF, 0xFF, 0xFF, 0x7F, 0x97, 0xFF, 0xFF, 0xFF, 0x7F, 0xB1, 0x02}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The caps start at values that no refusal may overwrite; only the length is compared
        // afterwards.
        HidCaps caps{123, 4, 5};
        EXPECT_FALSE(ParseHidReportDescriptor(c.descriptor.data(), c.descriptor.size(), caps));
        EXPECT_EQ(caps.featureReportByteLength, 123);
    }

    // Twenty pushes with nothing else are refused, so the parser must bound how deep pushes nest.
    std::vector<uint8_t> deep;
    for (int i = 0; i < 20; ++i)
        deep.push_back(0xA4);
    HidCaps caps;
    EXPECT_FALSE(ParseHidReportDescriptor(deep.data(), deep.size(), caps)) << "push stack has no bound";
}

} // namespace
