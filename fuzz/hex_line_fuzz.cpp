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

    // One record as a line: never more than the 255 bytes that a byte count can name.
    uint8_t record[255];
    std::memset(record, 0xA5, sizeof record);
    uint32_t address = 0xDEADBEEF;
    const int count = ParseHexLine(QString::fromLatin1(bytes), record, &address);
    if (count < 0 || count > 255 || (count > 0 && address > 0xFFFF))
        __builtin_trap();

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
