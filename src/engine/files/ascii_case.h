#pragma once

#include <QByteArrayView>
#include <QStringView>

// Names compared with only the ASCII letters folded: which name matches must not depend on how the
// other bytes decode, nor on a letter that some other rule folds (long s, the Kelvin sign).

inline char16_t AsciiLower(char16_t u)
{
    return (u >= u'A' && u <= u'Z') ? char16_t(u - u'A' + u'a') : u;
}

template <typename View>
bool SameIgnoringAsciiCase(View a, View b)
{
    const auto unit = [](auto c) -> char16_t {
        if constexpr (sizeof(c) == 1)
            return char16_t(static_cast<unsigned char>(c));
        else
            return c.unicode();
    };
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (AsciiLower(unit(a[i])) != AsciiLower(unit(b[i])))
            return false;
    }
    return true;
}
