#include "intel_hex.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One record as a line: never more than the 255 bytes that a byte count can name.
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    uint8_t record[255];
    std::memset(record, 0xA5, sizeof record);
    uint32_t address = 0xDEADBEEF;
    const int count = ParseHexLine(QString::fromLatin1(bytes), record, &address);
    if (count < 0 || count > 255 || (count > 0 && address > 0xFFFF))
        __builtin_trap();

    // The whole input as a file, split in two reads: the same image as in one read.
    std::vector<uint8_t> whole(0x10000);
    std::vector<uint8_t> split(0x10000, 0xFF);
    const int64_t placed = LoadIntelHexFromBytes(bytes, whole);
    IntelHexReader reader(split);
    reader.feed(bytes.first(bytes.size() / 2));
    reader.feed(bytes.sliced(bytes.size() / 2));
    reader.finish();
    if (placed != reader.placedBytes() || whole != split)
        __builtin_trap();
    return 0;
}
