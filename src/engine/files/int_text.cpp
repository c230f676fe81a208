/*
 * Parses a leading integer from text in one pass that both public readers share. readIntText skips
 * blanks and a sign, then reads decimal digits or, when the flag allows, "0x" and hex digits. It
 * keeps two results at once: a 32-bit value that wraps, and a magnitude that stops growing at
 * 2^32. StrToIntEx returns the wrapped value, while StrToIntChecked first tests the magnitude
 * against the int range.
 */
#include "int_text.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

bool isBlank(QChar c)
{
    // The six characters that C's isspace accepts in the C locale; any other character ends the
    // skip.
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

} // namespace

int HexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

namespace {

// When digits is false nothing was read, and callers must ignore the other fields.
struct IntText {
    bool digits = false;
    bool negative = false;
    uint32_t wrapped = 0;    // modulo 2^32, sign applied
    uint64_t magnitude = 0;  // without the sign, held at 2^32 once past it
};

IntText readIntText(QStringView text, unsigned flags)
{
    IntText read;
    qsizetype i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        read.negative = text[i] == u'-';
        ++i;
    }
    // Holding the magnitude at 2^32 keeps magnitude * 16 + 15 within 64 bits. Since 2^32 is
    // already above both of StrToIntChecked's limits, a longer number still reads as out of range.
    static constexpr uint64_t kHeld = uint64_t(1) << 32;
    const auto add = [&read](uint32_t base, int digit) {
        // Unsigned arithmetic: an overlong number wraps instead of overflowing.
        read.wrapped = read.wrapped * base + uint32_t(digit);
        read.magnitude = std::min(read.magnitude * base + uint64_t(digit), kHeld);
    };
    if ((flags & STIF_SUPPORT_HEX) && i + 1 < text.size() && text[i] == u'0'
        && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        i += 2;
        // "0x" followed by no hex digit fails as a whole; it is not read as the number 0.
        if (i >= text.size() || HexDigitValue(text[i]) < 0)
            return read;
        for (; i < text.size() && HexDigitValue(text[i]) >= 0; ++i)
            add(16u, HexDigitValue(text[i]));
    } else {
        if (i >= text.size() || text[i] < u'0' || text[i] > u'9')
            return read;
        for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
            add(10u, text[i].unicode() - u'0');
    }
    read.digits = true;
    if (read.negative)
        read.wrapped = 0u - read.wrapped;
    return read;
}

} // namespace

bool StrToIntEx(QStringView text, unsigned flags, int* result)
{
    const IntText read = readIntText(text, flags);
    if (!read.digits)
        return false;
    *result = int(read.wrapped);
    return true;
}

IntTextRead StrToIntChecked(QStringView text, unsigned flags, int* result)
{
    const IntText read = readIntText(text, flags);
    if (!read.digits)
        return IntTextRead::NoDigits;
    // A negative number may reach one past INT_MAX. "-2147483648" has magnitude 2^31 and fits, but
    // "2147483648" does not. "0xFFFFFFFF" has magnitude 2^32-1 and is out of range.
    const uint64_t limit = read.negative ? uint64_t(INT_MAX) + 1 : uint64_t(INT_MAX);
    if (read.magnitude > limit)
        return IntTextRead::OutOfRange;
    *result = int(read.wrapped);
    return IntTextRead::Fits;
}
