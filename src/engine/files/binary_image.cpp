#include "binary_image.h"

#include "input_file.h"

#include <algorithm>

std::optional<int64_t> LoadBinaryImage(InputFile& file, std::span<uint8_t> image)
{
    std::fill(image.begin(), image.end(), uint8_t(0xFF));
    if (!file.isOpen())
        return std::nullopt;
    const int64_t length = file.size();
    // A longer file is refused rather than cut: its end would silently be missing from the device.
    if (length <= 0 || length > int64_t(image.size()))
        return 0;
    const int64_t got = file.read(image.data(), length);
    if (got != length) {
        std::fill(image.begin(), image.end(), uint8_t(0xFF));
        return 0;
    }
    return length;
}
