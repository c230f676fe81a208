#include "private_profile.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    PrivateProfile profile = PrivateProfile::fromBytes(bytes);
    const std::optional<QString> count = profile.value(u"Rolling Code", u"Count");
    if (count)
        (void)ProfileIntFromText(*count, 0);

    // A file that is not changed is written back byte for byte, whatever its encoding.
    if (profile.toBytes() != bytes)
        __builtin_trap();

    // A value written can be read back, also after a trip through the bytes.
    if (!profile.setValue(u"Rolling Code", u"Count", u"00ff"))
        __builtin_trap();
    if (profile.value(u"rolling code", u"COUNT") != QStringLiteral("00ff"))
        __builtin_trap();
    const PrivateProfile again = PrivateProfile::fromBytes(profile.toBytes());
    if (again.value(u"Rolling Code", u"Count") != QStringLiteral("00ff"))
        __builtin_trap();
    return 0;
}
