/*
 * Text and path helpers: a blank test, hex digit values, a decimal-or-hex integer parse, and path
 * splitting on '/'. RollingCodeIniPath joins PathFolder and PathFileTitle to name the INI file
 * beside a firmware file.
 */
#include "shell_helpers.h"

#include <QFileInfo>

#include <cstdint>

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

} // namespace

// Gives -1 for anything that is not an ASCII hex digit, so callers test for < 0.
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

// Leading blanks and one sign are skipped, and trailing text is ignored: " -0x1F" gives -31. It
// returns false only when no digit follows.
bool StrToIntEx(QStringView text, unsigned flags, int* result)
{
    qsizetype i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Unsigned arithmetic: an overlong number wraps instead of overflowing.
    uint32_t value = 0;
    // Without STIF_SUPPORT_HEX, "0x1F" reads as decimal and stops at 'x', giving 0.
    if ((flags & STIF_SUPPORT_HEX) && i + 1 < text.size() && text[i] == u'0'
        && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        i += 2;
        if (i >= text.size() || HexDigitValue(text[i]) < 0)
            return false;
        for (; i < text.size() && HexDigitValue(text[i]) >= 0; ++i)
            value = value * 16u + uint32_t(HexDigitValue(text[i]));
    } else {
        if (i >= text.size() || text[i] < u'0' || text[i] > u'9')
            return false;
        for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
            value = value * 10u + uint32_t(text[i].unicode() - u'0');
    }
    if (negative)
        value = 0u - value;
    *result = int(value);
    return true;
}

bool PathFileExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

QString PathFolder(const QString& path)
{
    // The trailing slash is kept: "a/b.hex" gives "a/", and a path without a slash gives "".
    return path.left(path.lastIndexOf(u'/') + 1);
}

QString PathFileTitle(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // Only the last dot is cut: "fw.v2.hex" gives "fw.v2".
    return dot < 0 ? name : name.left(dot);
}

QString RollingCodeIniPath(const QString& firmwarePath)
{
    // "dir/fw.hex" gives "dir/fw.INI".
    return PathFolder(firmwarePath) + PathFileTitle(firmwarePath) + QStringLiteral(".INI");
}
