#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// Firmware that a simulated device of a chip kind accepts: random program bytes with the boot
// code's firmware version and a code option (every oscillator bit set, so no crystal question) at
// the places the chip reads them. For the window tests, the benchmark and the launcher.

namespace sample {

// The program image of kind (0x8300 bytes for the 8-bit kinds, 0x10000 for the 32-bit ones) for
// a device of that kind and variant, from a seed.
std::vector<uint8_t> image(int kind, int variant = 0, unsigned seed = 1);

// The first chip model name of kind, without a trailing blank.
QString chipName(int kind);

// The writers save the whole file as SaveWholeFile does (whole_file.h): never through a link nor over
// another user's file; false, with the reason in *error, when they do not.

// A KV8 file: a 256-byte header naming model (the name and one blank), then the image.
bool writeKv8File(const QString& path, const QString& model, const std::vector<uint8_t>& image, QString* error = nullptr);
// An Intel HEX file of the image's bytes, 16 to a record, leaving out records of only FF bytes.
bool writeHexFile(const QString& path, const std::vector<uint8_t>& image, QString* error = nullptr);

// The file a user loads for kind: KV8 for the 8-bit kinds, Intel HEX for the 32-bit ones.
bool writeFile(const QString& path, int kind, const std::vector<uint8_t>& image, QString* error = nullptr);

}  // namespace sample
