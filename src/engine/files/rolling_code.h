#pragma once

#include "file_owner.h"
#include "private_profile.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <span>

// The rolling code: a number kept in an INI file beside the firmware file (section "Rolling Code"),
// written into the image at Start and advanced by its step after a successful run. It is made of
// program words of the chip kind's word width: 16-bit words (4 hex digits each) for the 8-bit chips,
// 32-bit words (8 digits) for kinds 9 to 11. Count holds at most 16 digits, so at most 4 words of
// 16 bits or 2 of 32 bits.

inline constexpr int kRollingTextChars = 260;  // buffer of the Count and Step reads

// The rolling-code INI file that belongs to a firmware file: folder, title, ".INI". The name is
// looked up in that folder with ASCII letters folded, as firmware and INI files often come from
// systems where case does not matter: of the regular files (or links that may be followed to one)
// whose names match, "<title>.INI" itself, else the first in byte order. When none, "<title>.INI".
QString RollingCodeIniPath(const QString& firmwarePath);

// The four keys as Start reads them.
struct RollingCodeSettings {
    int Address = 0;     // 16-bit word address of the least significant word
    int WordLength = 0;  // words of the kind's width
    QString Count;       // hex digits, most significant first
    QString Step;
    QString refusal = {};  // why the settings must not be used (file too large, an integer out of range)
};

// Reads the file once. Missing file or keys: Address 0, Word_Length 0, empty Count and Step. A file
// that is there but cannot be read (not a regular file, a link another user owns, too large) or is
// not to be used (in a sticky folder that everyone may write, a file made by someone other than the
// running user, root, the folder's owner or firmwareOwner: the owner of the firmware file), an
// Address or Word_Length outside the 32-bit int range, or a Count or Step holding a character that is
// not ASCII, reads the same (that key as 0) with a refusal.
RollingCodeSettings LoadRollingCodeSettings(const QString& iniPath, const FileOwner& firmwareOwner = FileOwner());
// The same from a profile already read, with how its file read and why.
RollingCodeSettings RollingCodeSettingsOf(const PrivateProfile& ini, PrivateProfile::FileRead read,
                                          const QString& why = QString());

// Writes Count into the image: the first four digits to the highest 16-bit word, each word low byte
// first; a group without a leading hex digit gives 0. Word_Length 0 (or less) writes nothing.
// Settings with a refusal, settings that reach outside the image, or more words than Count's 16
// digits fill, are refused and nothing is written: false, with the text of the error box in *why.
bool InjectRollingCode(const RollingCodeSettings& settings, bool words32, std::span<uint8_t> image,
                       QString* why = nullptr);
// The same into the image of the kind: g_byKV32Image for kinds 9 to 11, g_byKV8Image for the others.
bool InjectRollingCode(const RollingCodeSettings& settings, int kind, QString* why = nullptr);

// The Count after one step: Word_Length x digits per word digits, lower case, back to all zeros when
// the sum needs more digits. Reads Word_Length, Count and Step of iniPath and writes Count into the
// same file (file_rewrite.h), under the file's lock, so that no other advance comes in between.
// Settings with a refusal (firmwareOwner as for LoadRollingCodeSettings) or beyond 16 digits are
// refused and nothing is written; false also when another process keeps the file locked or the write
// fails; *why holds the text of the error box.
bool IncrementRollingCode(const QString& iniPath, int kind, QString* why = nullptr,
                          const FileOwner& firmwareOwner = FileOwner());
// The new Count for a digit count n, without the file.
QString NextRollingCount(QStringView count, QStringView step, int64_t n);

// The Rolling Code dialog. Word mode 0: 4 digits per word; 1: 8 digits per word.
struct RollingCodeDialogTexts {
    QString address;     // "0x%X"
    QString wordLength;  // "%d"
    QString count;       // display form
    QString step;
};
RollingCodeDialogTexts RollingCodeDialogLoad(const QString& iniPath, const FileOwner& firmwareOwner = FileOwner());
// Count or Step as the dialog shows it: at least 16 characters (zeros in front), with a blank
// inserted at index 4, 9 and 14 as far as the text reaches.
QString RollingCodeDisplayForm(const QString& text);
// The Word Length edit's text as a signed decimal integer; 0 when it is not one.
int RollingCodeWordLengthValue(QStringView text);
// Digits the dialog keeps on OK: the blanks at 14, 9 and 4 taken out, then all but the last n of 16.
QString RollingCodeKeptDigits(const QString& editText, int64_t n);
// OK: Address and Word_Length as typed, Count and Step reduced to their last n digits, all written
// unchecked. false when a write failed. A file that is not to be used (as for LoadRollingCodeSettings)
// is not written; a new one made by root is firmwareOwner's.
bool RollingCodeDialogSave(const QString& iniPath, int wordMode, const QString& addressText,
                           const QString& wordLengthText, const QString& countText, const QString& stepText,
                           const FileOwner& firmwareOwner = FileOwner());
