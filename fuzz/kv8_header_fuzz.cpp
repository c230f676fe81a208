#include "kv8_file.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Input: one byte giving the length of the picked name, the name, then the header bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t nameLength = std::min<size_t>(data[0] % 24, size - 1);
    const QString name = QString::fromLatin1(reinterpret_cast<const char*>(data + 1), qsizetype(nameLength));
    const QByteArrayView header(reinterpret_cast<const char*>(data + 1 + nameLength), qsizetype(size - 1 - nameLength));
    const bool valid = Kv8HeaderMatches(header, name);

    // The name put at the start of a header always passes, unless it holds a NUL itself.
    QByteArray named = name.toLatin1() + header.toByteArray();
    const bool expected = !name.contains(QChar(0));
    if (Kv8HeaderMatches(named, name) != expected)
        __builtin_trap();
    // An empty name is in every header.
    if (name.isEmpty() && !valid)
        __builtin_trap();
    return 0;
}
