#include "intel_hex.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Input: two bytes choosing where the file is split (little-endian, modulo its length + 1), then
// the text, read both as one record and as a whole file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t choice = size_t(data[0]) | size_t(data[1]) << 8;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    // One record as a line, against the record layout read by hand: character 0 skipped, then
    // each character one hex digit (0 when it is none or past the end).
    const auto nibble = [&bytes](size_t i) -> uint32_t {
        if (i + 1 >= size_t(bytes.size()))
            return 0;
        const char c = bytes[qsizetype(i + 1)];
        return c >= '0' && c <= '9' ? uint32_t(c - '0')
               : c >= 'a' && c <= 'f' ? uint32_t(c - 'a' + 10)
               : c >= 'A' && c <= 'F' ? uint32_t(c - 'A' + 10)
                                      : 0;
    };
    const auto byteAt = [&nibble](size_t i) { return nibble(i) << 4 | nibble(i + 1); };
    constexpr uint8_t kUntouched = 0xA5;
    constexpr uint32_t kUntouchedAddress = 0xDEADBEEF;
    uint8_t record[255];
    std::memset(record, kUntouched, sizeof record);
    uint32_t address = kUntouchedAddress;
    const int count = ParseHexLine(QString::fromLatin1(bytes), record, &address);
    const bool dataRecord = byteAt(6) == 0;
    const int expectedCount = dataRecord ? int(byteAt(0)) : 0;
    if (count != expectedCount || address != (dataRecord ? (byteAt(2) << 8 | byteAt(4)) : kUntouchedAddress))
        __builtin_trap();
    for (int j = 0; j < 255; ++j) {
        if (record[j] != (j < count ? uint8_t(byteAt(size_t(8 + 2 * j))) : kUntouched))
            __builtin_trap();
    }

    // The whole text as a file, split in two reads anywhere (inside a CR LF, a record, a cut
    // piece): the same image as in one read.
    const qsizetype split = qsizetype(choice % (size_t(bytes.size()) + 1));
    std::vector<uint8_t> whole(0x10000);
    std::vector<uint8_t> parts(0x10000, 0xFF);
    const int64_t placed = LoadIntelHexFromBytes(bytes, whole);
    IntelHexReader reader(parts);
    reader.feed(bytes.first(split));
    reader.feed(bytes.sliced(split));
    reader.finish();
    if (placed != reader.placedBytes() || whole != parts)
        __builtin_trap();
    return 0;
}
