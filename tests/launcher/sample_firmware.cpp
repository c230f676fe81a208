/*
 * Builds sample firmware images and writes them as files that a simulated device accepts. image
 * fills a buffer from a seeded Mersenne Twister, so the same seed always gives the same bytes. For
 * 8-bit kinds it then writes the simulated boot code's version and the option bytes at the words
 * the chip table names. writeFile picks the KV8 or the Intel HEX writer by kind, and both save
 * through SaveWholeFile.
 */
#include "sample_firmware.h"

#include "chip_catalogue.h"
#include "kv8_file.h"
#include "sim_chip_table.h"
#include "whole_file.h"

#include <algorithm>
#include <random>

namespace sample {

namespace {

// Code option bytes: byte 6 has every oscillator bit set, as a blank device option has.
constexpr uint8_t kOption[8] = {0x11, 0x22, 0x33, 0x46, 0x55, 0x66, 0xF7, 0x88};

}  // namespace

std::vector<uint8_t> image(int kind, int variant, unsigned seed)
{
    const bool kv32 = IsKv32Kind(kind);
    std::vector<uint8_t> bytes(kv32 ? KV32_IMAGE_SIZE : kKv8ImageCap);
    std::mt19937 random(seed);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    if (!kv32 && kind >= 0 && kind < KIND_COUNT) {
        const int record = g_DeviceKind[kind].ChipInfoBase + variant;
        // A variant past the table leaves the image fully random, with no version or options.
        if (record < CHIP_INFO_COUNT) {
            const ChipInfo& info = g_ChipInfo[record];
            const uint32_t version = sim::simDefaultVersion(kind, variant);
            // Word indexes double to byte offsets; the version goes low byte first, and at()
            // throws if the table points past the image.
            for (int b = 0; b < 4; ++b)
                bytes.at(2 * info.FwVersionWord + b) = static_cast<uint8_t>(version >> (8 * b));
            for (int b = 0; b < 8; ++b)
                bytes.at(2 * info.OptionWord + b) = kOption[b];
        }
    }
    return bytes;
}

QString chipName(int kind)
{
    // The first matching row wins; a kind with no row gives an empty name.
    for (const ChipNameEntry& row : g_ChipNameToKind) {
        if (row.Kind == kind)
            return QString::fromLatin1(row.Name);
    }
    return QString();
}

bool writeKv8File(const QString& path, const QString& model, const std::vector<uint8_t>& image, QString* error)
{
    QByteArray header = QByteArrayLiteral("Sample firmware for ") + model.toLatin1() + ' ';
    // Pads the header with zeros up to its size, or cuts a model name too long to fit.
    header.resize(kKv8HeaderSize, '\0');
    QByteArray bytes = header;
    bytes.append(reinterpret_cast<const char*>(image.data()), qsizetype(image.size()));
    return SaveWholeFile(path, bytes, error);
}

bool writeHexFile(const QString& path, const std::vector<uint8_t>& image, QString* error)
{
    QByteArray text;
    // Only the first 0x10000 bytes are written, since records carry 16-bit addresses and no
    // extended-address records are made.
    for (size_t at = 0; at < image.size() && at < 0x10000; at += 16) {
        const size_t count = std::min<size_t>(16, image.size() - at);
        bool blank = true;
        for (size_t i = 0; i < count; ++i)
            blank = blank && image[at + i] == 0xFF;
        if (blank)
            continue;
        // The checksum starts from the byte count and both address bytes, then adds the data and
        // is negated mod 256; at 0x0120 with 16 bytes it starts at 0x10+0x01+0x20 = 0x31.
        uint8_t sum = static_cast<uint8_t>(count + (at >> 8) + at);
        QByteArray line = QByteArrayLiteral(":") + QByteArray::number(qulonglong(count), 16).rightJustified(2, '0')
            + QByteArray::number(qulonglong(at), 16).rightJustified(4, '0') + "00";
        for (size_t i = 0; i < count; ++i) {
            line += QByteArray::number(image[at + i], 16).rightJustified(2, '0');
            sum = static_cast<uint8_t>(sum + image[at + i]);
        }
        line += QByteArray::number(uint8_t(-sum), 16).rightJustified(2, '0');
        text += line.toUpper() + "\r\n";
    }
    // The end-of-file record closes every file, even one whose bytes are all FF.
    text += ":00000001FF\r\n";
    return SaveWholeFile(path, text, error);
}

bool writeFile(const QString& path, int kind, const std::vector<uint8_t>& image, QString* error)
{
    if (IsKv32Kind(kind))
        return writeHexFile(path, image, error);
    return writeKv8File(path, chipName(kind), image, error);
}

}  // namespace sample
