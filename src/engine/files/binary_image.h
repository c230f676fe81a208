#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <span>

class InputFile;

// A raw binary image: byte 0 of the file at image offset 0.

// Fills the image with 0xFF, then reads the file (opened for reading, input_file.h) into it. The
// file's length when it was read whole; 0 (nothing loaded, the image all 0xFF) when it is empty,
// longer than the image or a read fails; nullopt when it is not open.
std::optional<int64_t> LoadBinaryImage(InputFile& file, std::span<uint8_t> image);
