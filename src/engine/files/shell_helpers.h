#pragma once

#include <QString>
#include <QStringView>

// Number reading and path handling that the dialog and the engine use on edit texts and file names.
// Paths use '/' as their only separator.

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

// true when path names an existing file or folder, or a link that may not be followed
// (guarded_path.h), so that the reader that follows refuses it rather than passing it over.
bool PathFileExists(const QString& path);
// The path up to and including its last '/'; empty when it has none.
QString PathFolder(const QString& path);
// The name after the last '/' without its last extension ("keyboard.rev.KV8" gives "keyboard.rev").
QString PathFileTitle(const QString& path);
// The rolling-code INI file that belongs to a firmware file: folder, title, ".INI". The name is
// looked up in that folder with ASCII letters folded, as firmware and INI files often come from
// systems where case does not matter: of the regular files (or links that may be followed to one)
// whose names match, "<title>.INI" itself, else the first in byte order. When none, "<title>.INI".
QString RollingCodeIniPath(const QString& firmwarePath);
