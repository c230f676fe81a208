#include "chip_catalogue.h"
#include "rolling_code.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

// The rolling-code INI file beside the firmware is outside input: its Address and Word_Length choose
// where the Count lands in the image. The input is the file; Start's checks and the injection run
// for both word widths, then the increment for each on a fresh copy of the file.

namespace {

[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "rolling code: %s\n", what);
    std::fflush(stderr);
    __builtin_trap();
}

const QString& iniPath()
{
    // Every rewrite syncs the file: in memory when the system offers a folder there.
    static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                 ? QStringLiteral("/dev/shm/kv-rolling-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/kv-rolling-fuzz-XXXXXX"));
    static const QString path = dir.path() + QStringLiteral("/fw.INI");
    return path;
}

void writeFile(const QByteArray& bytes)
{
    QFile file(iniPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        broken("cannot write the INI file");
}

QByteArray readFile()
{
    QFile file(iniPath());
    if (!file.open(QIODevice::ReadOnly))
        broken("cannot read the INI file back");
    return file.readAll();
}

// Group i of Count as the injection reads it: up to 4 characters from 4i, their leading hex digits.
uint16_t groupValue(const QString& count, int64_t i)
{
    uint32_t value = 0;
    for (qsizetype at = qsizetype(4 * i); at < count.size() && at < 4 * i + 4; ++at) {
        const char16_t c = count[at].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0)
            break;
        value = value * 16 + uint32_t(digit);
    }
    return uint16_t(value);
}

void fillImages()
{
    for (uint32_t i = 0; i < KV8_IMAGE_SIZE; ++i)
        g_byKV8Image[i] = uint8_t(0x5A ^ i);
    for (uint32_t i = 0; i < KV32_IMAGE_SIZE; ++i)
        g_byKV32Image[i] = uint8_t(0xA5 ^ (i >> 3));
}

void checkInjection(const RollingCodeSettings& settings, int kind)
{
    fillImages();
    const std::vector<uint8_t> kv8(g_byKV8Image, g_byKV8Image + KV8_IMAGE_SIZE);
    const std::vector<uint8_t> kv32(g_byKV32Image, g_byKV32Image + KV32_IMAGE_SIZE);
    QString why;
    const bool injected = InjectRollingCode(settings, kind, &why);

    const bool words32 = IsKv32Kind(kind);
    const std::vector<uint8_t>& before = words32 ? kv32 : kv8;
    const std::vector<uint8_t>& other = words32 ? kv8 : kv32;
    const uint8_t* target = words32 ? g_byKV32Image : g_byKV8Image;
    const uint8_t* untouched = words32 ? g_byKV8Image : g_byKV32Image;
    if (!std::equal(other.begin(), other.end(), untouched))
        broken("the injection wrote into the other word width's image");

    const int64_t words = int64_t(settings.WordLength) * (words32 ? 2 : 1);
    if (!injected || words <= 0) {
        if (!std::equal(before.begin(), before.end(), target))
            broken("a refused setting, or one without words, wrote into the image");
        if (!injected && why.isEmpty())
            broken("a refusal without a reason");
        return;
    }
    const int64_t address = settings.Address;
    if (!settings.refusal.isEmpty() || address < 0 || 2 * (address + words) > int64_t(before.size()) || words > 4)
        broken("the injection accepted settings outside the image or beyond 16 digits");
    const size_t from = size_t(2 * address);
    const size_t to = size_t(2 * (address + words));
    if (!std::equal(before.begin(), before.begin() + long(from), target)
        || !std::equal(before.begin() + long(to), before.end(), target + to))
        broken("the injection wrote outside bytes 2 Address to 2 (Address + W) - 1");
    for (int64_t i = 0; i < words; ++i) {
        const size_t byte = size_t(2 * (address + words - 1 - i));
        const uint16_t value = groupValue(settings.Count, i);
        if (target[byte] != uint8_t(value) || target[byte + 1] != uint8_t(value >> 8))
            broken("a word of the image does not hold its group of Count");
    }
}

void checkIncrement(const QByteArray& file, const RollingCodeSettings& settings, int kind)
{
    writeFile(file);
    const bool advanced = IncrementRollingCode(iniPath(), kind);
    const QByteArray after = readFile();
    if (!advanced) {
        if (after != file)
            broken("a refused increment changed the file");
        return;
    }
    const int64_t n = int64_t(settings.WordLength) * (IsKv32Kind(kind) ? 8 : 4);
    if (!settings.refusal.isEmpty() || n > 16)
        broken("the increment accepted refused settings");

    const RollingCodeSettings again = LoadRollingCodeSettings(iniPath());
    const QString& count = again.Count;
    if (n <= 0 && !count.isEmpty())
        broken("a Count of no digits is not empty");
    if (n > 0) {
        if (count.size() != n)
            broken("the new Count does not have Word_Length x digits-per-word digits");
        for (const QChar c : count) {
            if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
                broken("the new Count holds a character other than a lower-case hex digit");
        }
    }
    if (again.Address != settings.Address || again.WordLength != settings.WordLength || again.Step != settings.Step
        || again.refusal != settings.refusal)
        broken("the increment changed a key other than Count");
    // Only forward: the Count read back is the one read before plus its Step.
    if (count != NextRollingCount(settings.Count, settings.Step, n))
        broken("the new Count is not the old one plus its Step");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));
    writeFile(file);
    const RollingCodeSettings settings = LoadRollingCodeSettings(iniPath());
    for (const int kind : {int(KIND_KV8F6130), int(KIND_KV32F739)}) {
        checkInjection(settings, kind);
        checkIncrement(file, settings, kind);
    }
    return 0;
}
