#pragma once

#include "hid_backend.h"

#include <cstddef>
#include <cstdint>

// Reads the feature capabilities from a HID report descriptor: featureReportByteLength is the
// longest feature report in bytes plus the report-ID byte (0 when there is no feature report),
// value caps are the variable feature fields wider than one bit, and firstFeatureValueReportId is
// the report ID of the first of them (0 without report IDs).
// Returns false for a malformed or truncated descriptor; caps is then left as it was.
bool ParseHidReportDescriptor(const uint8_t* data, size_t length, HidCaps& caps);
