#pragma once

#include <QString>
#include <QStringView>

// Integers read from text as the shell's StrToIntEx reads them: the ID edits, the rolling-code
// settings, the hexadecimal digits of a HEX record.

inline constexpr unsigned STIF_DEFAULT = 0x0;
inline constexpr unsigned STIF_SUPPORT_HEX = 0x1;
// Reads an integer from the start of text: optional blanks, an optional sign, then decimal digits,
// or with STIF_SUPPORT_HEX "0x" (either case) and hexadecimal digits in either case. Reading stops
// at the first character that is not a digit; the value wraps modulo 2^32. Returns false, and leaves
// *result untouched, when no digit stands where one is expected ("0x" followed by no hex digit).
bool StrToIntEx(QStringView text, unsigned flags, int* result);

enum class IntTextRead { NoDigits, Fits, OutOfRange };
// Reads as StrToIntEx, but a number outside the 32-bit int range (-2147483648 to 2147483647, hex
// text taken as the same signed number) is OutOfRange instead of wrapping. *result is set only
// for Fits.
IntTextRead StrToIntChecked(QStringView text, unsigned flags, int* result);

// Value of one character read as a hexadecimal digit; -1 for any other character.
int HexDigitValue(QChar c);
