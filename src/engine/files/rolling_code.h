#pragma once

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

// The four keys as Start reads them.
struct RollingCodeSettings {
    int Address = 0;     // 16-bit word address of the least significant word
    int WordLength = 0;  // words of the kind's width
    QString Count;       // hex digits, most significant first
    QString Step;
    QString refusal = {};  // why the settings must not be used (file too large, an integer out of range)
};

struct RollingCodeResult {
    bool ok = true;
    QString message;  // why not, for an error box; empty when ok
};

// Reads the file once. Missing file or keys: Address 0, Word_Length 0, empty Count and Step. A file
// too large to read, or an Address or Word_Length outside the 32-bit int range, reads the same
// (that key as 0) with a refusal.
RollingCodeSettings LoadRollingCodeSettings(const QString& iniPath);

// Writes Count into the image: the first four digits to the highest 16-bit word, each word low byte
// first; a group without a leading hex digit gives 0. Word_Length 0 (or less) writes nothing.
// Settings with a refusal, settings that reach outside the image, or more words than Count's 16
// digits fill, are refused and nothing is written.
RollingCodeResult InjectRollingCode(const RollingCodeSettings& settings, bool words32, std::span<uint8_t> image);
// The same into the image of the kind: g_byKV32Image for kinds 9 to 11, g_byKV8Image for the others.
RollingCodeResult InjectRollingCode(const RollingCodeSettings& settings, int kind);

// The Count after one step: Word_Length x digits per word digits, lower case, back to all zeros when
// the sum needs more digits. Reads Word_Length, Count and Step of iniPath and writes Count there.
// Settings with a refusal or beyond 16 digits are refused and nothing is written; ok is false also
// when the write fails.
RollingCodeResult IncrementRollingCode(const QString& iniPath, int kind);
// The new Count for a digit count n, without the file.
QString NextRollingCount(QStringView count, QStringView step, int64_t n);

// The Rolling Code dialog. Word mode 0: 4 digits per word; 1: 8 digits per word.
struct RollingCodeDialogTexts {
    QString address;     // "0x%X"
    QString wordLength;  // "%d"
    QString count;       // display form
    QString step;
};
RollingCodeDialogTexts RollingCodeDialogLoad(const QString& iniPath);
// Count or Step as the dialog shows it: at least 16 characters (zeros in front), with a blank
// inserted at index 4, 9 and 14 as far as the text reaches.
QString RollingCodeDisplayForm(const QString& text);
// The Word Length edit's text as a signed decimal integer; 0 when it is not one.
int RollingCodeWordLengthValue(QStringView text);
// Digits the dialog keeps on OK: the blanks at 14, 9 and 4 taken out, then all but the last n of 16.
QString RollingCodeKeptDigits(const QString& editText, int64_t n);
// OK: Address and Word_Length as typed, Count and Step reduced to their last n digits, all written
// unchecked. false when a write failed.
bool RollingCodeDialogSave(const QString& iniPath, int wordMode, const QString& addressText,
                           const QString& wordLengthText, const QString& countText, const QString& stepText);
