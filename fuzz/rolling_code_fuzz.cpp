#include "chip_catalogue.h"
#include "rolling_code.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// The rolling-code INI file beside the firmware is outside input: its Address and Word_Length choose
// where the Count lands in the image. The input is the file, driven as the window drives it for both
// word widths, each on a fresh copy of the file: Start holds it, judges its settings, injects the
// code and writes the next Count; a failed run then puts the file back.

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
    if (!injected && !why.contains(settings.path))
        broken("a refused injection does not name the file");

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

bool hexDigits(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The only settings a run may program: a Count of exactly n hex digits (1 to 4 for n = 4, one
// 16-bit word), a Step of 1 to n hex digits that are not all 0.
bool formFits(const std::string& count, const std::string& step, int64_t n)
{
    const int64_t shortest = n == 4 ? 1 : n;
    return int64_t(count.size()) >= shortest && int64_t(count.size()) <= n && hexDigits(count) && !step.empty()
           && int64_t(step.size()) <= n && hexDigits(step) && step.find_first_not_of('0') != std::string::npos;
}

// The next Count of texts of 1 to 16 hex digits: n lower-case digits of the sum of their numbers;
// none when n is not 1 to 16 or the sum needs more than n digits (the code is used up: never emptied
// or wrapped).
std::optional<std::string> nextCount(const std::string& count, const std::string& step, int64_t n)
{
    if (n < 1 || n > 16)
        return std::nullopt;
    unsigned long long sum = 0;
    if (__builtin_add_overflow(std::strtoull(count.c_str(), nullptr, 16), std::strtoull(step.c_str(), nullptr, 16),
                               &sum))
        return std::nullopt;
    char digits[17];
    std::snprintf(digits, sizeof digits, "%llx", sum);
    const std::string text = digits;
    if (int64_t(text.size()) > n)
        return std::nullopt;
    return std::string(size_t(n) - text.size(), '0') + text;
}

// A file's lines after its byte-order mark: the text's bytes and the line end's (LF or CR LF, in
// 16-bit units after FF FE), and an odd last byte of a 16-bit file.
struct Lines {
    struct Line {
        QByteArray text, end;
        bool operator==(const Line&) const = default;
    };
    QByteArray mark;
    std::vector<Line> lines;
    QByteArray oddByte;
    qsizetype unit = 1;
};

Lines linesOf(const QByteArray& file)
{
    Lines result;
    result.unit = file.startsWith("\xFF\xFE") ? 2 : 1;
    result.mark = result.unit == 2 ? file.first(2) : file.startsWith("\xEF\xBB\xBF") ? file.first(3) : QByteArray();
    const qsizetype unit = result.unit;
    const qsizetype size = file.size() - (file.size() - result.mark.size()) % unit;
    result.oddByte = file.mid(size);
    const auto isUnit = [&](qsizetype at, char c) { return file[at] == c && (unit == 1 || file[at + 1] == 0); };
    qsizetype start = result.mark.size();
    for (qsizetype at = start; at < size; at += unit) {
        if (!isUnit(at, '\n'))
            continue;
        const bool cr = at > start && isUnit(at - unit, '\r');
        const qsizetype textEnd = cr ? at - unit : at;
        result.lines.push_back({file.mid(start, textEnd - start), file.mid(textEnd, at + unit - textEnd)});
        start = at + unit;
    }
    if (start < size)
        result.lines.push_back({file.mid(start, size - start), {}});
    return result;
}

// The ASCII text of a line's bytes; nullopt when a unit is not ASCII.
std::optional<std::string> asciiOf(const QByteArray& bytes, qsizetype unit)
{
    std::string text;
    for (qsizetype at = 0; at + unit <= bytes.size(); at += unit) {
        if (uint8_t(bytes[at]) > 0x7F || (unit == 2 && bytes[at + 1] != 0))
            return std::nullopt;
        text += bytes[at];
    }
    return text;
}

bool isLineEnd(const QByteArray& end, qsizetype unit)
{
    const std::optional<std::string> text = asciiOf(end, unit);
    return text && (*text == "\n" || *text == "\r\n");
}

std::string lowerAscii(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Every line but Count's is kept byte for byte: one line replaced by "Count=<count>", or that line
// added, or it added under a new "[Rolling Code]" at the end. A last line without a line end may
// gain one when a line is added after it.
void checkOnlyCountChanged(const QByteArray& before, const QByteArray& after, const std::string& count)
{
    const Lines b = linesOf(before);
    const Lines a = linesOf(after);
    if (a.unit != b.unit || a.mark != b.mark || a.oddByte != b.oddByte)
        broken("the increment changed the encoding or the file's odd last byte");
    // The last line gaining a line end: its bytes, then LF or CR LF (or only LF after its own CR).
    const auto endGained = [&](const Lines::Line& before, const Lines::Line& now) {
        const QByteArray bytes = now.text + now.end;
        return before.end.isEmpty() && &before == &b.lines.back() && bytes.startsWith(before.text)
               && isLineEnd(bytes.mid(before.text.size()), a.unit);
    };
    size_t head = 0;
    while (head < b.lines.size() && head < a.lines.size()
           && (a.lines[head] == b.lines[head] || endGained(b.lines[head], a.lines[head])))
        ++head;
    size_t tail = 0;
    while (tail < b.lines.size() - head && tail < a.lines.size() - head
           && a.lines[a.lines.size() - 1 - tail] == b.lines[b.lines.size() - 1 - tail])
        ++tail;
    const size_t removed = b.lines.size() - head - tail;
    const size_t added = a.lines.size() - head - tail;
    if (removed == 0 && added == 0)
        return;  // Count was written as it stood
    const bool replaced = removed == 1 && added == 1;
    const bool inserted = removed == 0 && added == 1;
    const bool newSection = removed == 0 && added == 2 && tail == 0;
    if (!replaced && !inserted && !newSection)
        broken("the increment changed a line other than Count's");
    for (size_t i = head; i < head + added; ++i) {
        if (replaced ? a.lines[i].end != b.lines[i].end : !isLineEnd(a.lines[i].end, a.unit))
            broken("a line written by the increment does not end as it should");
    }
    if (newSection && asciiOf(a.lines[head].text, a.unit) != std::optional<std::string>("[Rolling Code]"))
        broken("the increment added a line other than Count's section header");
    const std::optional<std::string> line = asciiOf(a.lines[head + added - 1].text, a.unit);
    if (!line || line->size() < 6 || lowerAscii(line->substr(0, 6)) != "count=" || line->substr(6) != count)
        broken("the Count line written is not Count=<the next Count>");
}

// Start as the window runs it, then the end of a failed run.
void checkStart(const QByteArray& file, int kind)
{
    writeFile(file);
    const bool words32 = IsKv32Kind(kind);
    RollingCodeSession session;
    if (!session.open(iniPath())) {
        if (readFile() != file)
            broken("a file that Start does not hold changed");
        if (!session.settings().refusal.contains(iniPath()))
            broken("Start's refusal of a file it does not hold does not name it");
        return;
    }
    const RollingCodeSettings settings = session.settings();
    if (settings.path != iniPath())
        broken("the settings do not carry the file they were read from");
    const QString refusal = RollingCodeRefusal(settings, words32);
    if (!refusal.isEmpty() && !refusal.contains(iniPath()))
        broken("Start's refusal does not name the file");
    const int64_t n = int64_t(settings.WordLength) * (words32 ? 8 : 4);
    const std::string count = settings.Count.toStdString();
    const std::string step = settings.Step.toStdString();
    // Only forward: the Count written is the one programmed plus its Step, within its digits.
    const std::optional<std::string> expected =
        settings.refusal.isEmpty() && formFits(count, step, n) ? nextCount(count, step, n) : std::nullopt;
    if (refusal.isEmpty() != expected.has_value())
        broken(expected ? "Start refused settings that a run may program" : "Start let refused settings through");
    checkInjection(settings, kind);

    QString why;
    if (!session.advance(words32, &why)) {
        if (expected || why.isEmpty())
            broken("the advance at Start refused settings that it can advance, or gave no reason");
        if (readFile() != file)
            broken("a refused advance changed the file");
        return;
    }
    if (!expected)
        broken("the advance at Start accepted refused, empty or used-up settings");
    const QByteArray advanced = readFile();
    const RollingCodeSettings again = LoadRollingCodeSettings(iniPath());
    if (again.Count.toStdString() != *expected)
        broken("the new Count is not the old one plus its Step");
    if (again.Address != settings.Address || again.WordLength != settings.WordLength || again.Step != settings.Step
        || again.refusal != settings.refusal)
        broken("the advance changed a key other than Count");
    checkOnlyCountChanged(file, advanced, *expected);

    // The run failed: the next one gets the same code.
    if (!session.putBack(&why))
        broken("the Count was not put back after a failed run");
    if (readFile() != file)
        broken("the file put back is not the file read at Start");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const int kind : {int(KIND_KV8F6130), int(KIND_KV32F739)})
        checkStart(file, kind);
    return 0;
}
