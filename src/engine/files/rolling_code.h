#pragma once

#include "file_owner.h"
#include "file_rewrite.h"
#include "private_profile.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <span>

// The rolling code: a number kept in an INI file beside the firmware file (section "Rolling Code"),
// written into the image at Start and advanced by its step after a successful run. It is made of
// program words of the chip kind's word width: 16-bit words (4 hex digits each) for the 8-bit chips,
// 32-bit words (8 digits) for kinds 9 to 11. Count holds at most 16 digits, so at most 4 words of
// 16 bits or 2 of 32 bits.

inline constexpr int kRollingTextChars = 260;  // buffer of the Count and Step reads
inline constexpr int kRollingCodeMaxDigits = 16;  // 64 bits
// Count and Step as the dialog shows them: the digits in four groups, three blanks between.
inline constexpr int kRollingCodeShownChars = kRollingCodeMaxDigits + 3;

// The rolling-code INI file that belongs to a firmware file: folder, title, ".INI". The name is
// looked up in that folder with ASCII letters folded, as firmware and INI files often come from
// systems where case does not matter: of the regular files (or links that may be followed to one)
// whose names match, "<title>.INI" itself, else the one such name. When there is none, or two or
// more without "<title>.INI" itself, "<title>.INI": no file is chosen between such names (nor in
// their place), and the rolling code is refused. It is one lookup (guarded_path.h: one WalkBudget,
// the read rule throughout, as it only chooses a name: the file is then opened by the rules of its
// use): past its bounds it refuses too, and says why.
struct RollingCodeIni {
    QString path;
    // Why no file may be used: two or more names that differ only in case, or a lookup past its
    // bounds, in the words of Start's box. Empty otherwise.
    QString refusal;
    // Whether Load File enables the rolling-code controls: a file is at path, or a refusal is there
    // for Start and the dialog to say.
    bool there = false;
};
RollingCodeIni FindRollingCodeIni(const QString& firmwarePath);
// The same lookup for the INI file at iniPath (its folder, its name), as Start and the dialog's OK
// make it again: its refusal. Empty when a file is there or may be made.
QString RollingCodeIniRefusal(const QString& iniPath);

// The four keys as Start reads them.
struct RollingCodeSettings {
    int Address = 0;     // 16-bit word address of the least significant word
    int WordLength = 0;  // words of the kind's width
    QString Count;       // hex digits, most significant first
    QString Step;
    // Why the settings must not be used (file too large, no [Rolling Code] section, an integer out of
    // range); empty when they may.
    QString refusal = {};
    QString path = {};  // the file they were read from, which every refusal names
};

// Reads the file once, without its lock (for showing it). Missing file or keys: Address 0,
// Word_Length 0, empty Count and Step. A file that is there but cannot be read (not a regular file, a
// link another user owns, too large) or is not to be used (in a sticky folder that others may write,
// a file made by someone other than the running user, root, the folder's owner or firmwareOwner: the
// owner of the firmware file, or one with more than one link), a file without a [Rolling Code]
// section, an Address or Word_Length outside the 32-bit int range, or a Count or Step holding a
// character that is not ASCII, reads the same (that key as 0) with a refusal.
RollingCodeSettings LoadRollingCodeSettings(const QString& iniPath, const FileOwner& firmwareOwner = FileOwner());
// The same from a profile already read from iniPath, with how its file read and why.
RollingCodeSettings RollingCodeSettingsOf(const QString& iniPath, const PrivateProfile& ini,
                                          PrivateProfile::FileRead read, const QString& why = QString());

// Writes Count into the image: the first four digits to the highest 16-bit word, each word low byte
// first; a group without a leading hex digit gives 0. Word_Length 0 (or less) writes nothing.
// Settings with a refusal, settings that reach outside the image, or more words than Count's
// kRollingCodeMaxDigits digits fill, are refused and nothing is written: false, with the text of the
// error box (naming settings.path) in *why.
bool InjectRollingCode(const RollingCodeSettings& settings, bool words32, std::span<uint8_t> image,
                       QString* why = nullptr);
// The same into the image of the kind: g_byKV32Image for kinds 9 to 11, g_byKV8Image for the others.
bool InjectRollingCode(const RollingCodeSettings& settings, int kind, QString* why = nullptr);

// Why a run may not program these settings, as Start's error box says it, naming settings.path;
// empty when it may. In this order: a refusal of the settings themselves; a Word_Length below 1; more
// digits than kRollingCodeMaxDigits; a Count that is not exactly n = Word_Length x the digits per
// word of words32 hex digits (1 to 4 for one 16-bit word, n = 4: the one group that the injection
// reads is then the number that the advance reads); a Step that is not 1 to n hex digits or is all
// zeros (it would give the same code to every run); a Count to which Step cannot be added within its
// n digits (the code is used up). Only what the injection and the advance would read two ways is
// refused: settings that pass are programmed as InjectRollingCode reads them and advanced as
// NextRollingCount does, from the same number.
QString RollingCodeRefusal(const RollingCodeSettings& settings, bool words32);

// Start's hold on the rolling-code INI file from the read of its settings to the end of the run. The
// file is opened for reading and writing and read under its exclusive lock
// (RewritableFile::readLocked: one wait of at most RewritableFile::lockWait()), which stays held until
// close() or the end of this object: no other run reads the same Count meanwhile. The next Count is
// written at Start, before any device can get the code, so that nothing that ends the run (a full
// disk at its end, a killed process, a power cut) gives a code twice; a failed run puts it back.
class RollingCodeSession {
public:
    // firmwareOwner: the owner of the firmware file (as for LoadRollingCodeSettings).
    explicit RollingCodeSession(const FileOwner& firmwareOwner = FileOwner());

    // Opens, locks and reads iniPath. false when the file is not held: missing, refused by its lookup
    // (RollingCodeIniRefusal: two names that differ only in case...), not to be used, unreadable, too large, not
    // writable (read-only by its owner's mode, or refused to the user), locked by another past the
    // wait, or a lock call that fails; settings() then holds the defaults with, in refusal, the text
    // of Start's box. Settings refused for what they hold (an integer out of range, a Count that is
    // not ASCII) are held with that refusal.
    bool open(const QString& iniPath);
    bool isOpen() const { return m_open; }
    // After a failed open: there was no file, and no names to choose between.
    bool missing() const { return m_missing; }
    const QString& path() const { return m_path; }
    const RollingCodeSettings& settings() const { return m_settings; }
    // After an open that failed only because the file could not be held (read-only, locked by
    // another...): its settings as that one read found them, to be shown. The defaults otherwise.
    const RollingCodeSettings& seenSettings() const { return m_seen; }

    // Count := the next of the Count and Step that open() read (NextRollingCount, Word_Length x the
    // digits per word of words32), written whole and synced into the file held, which stays held.
    // false, the file let go, with the text of the error box in *why, when the settings are refused
    // (RollingCodeRefusal) or the write fails: the file is then as it was, unless the next Count took
    // the file's name and only the sync of its folder failed (RewritableFile::namedUnsynced), which
    // the box says: its code is then skipped, never given twice.
    bool advance(bool words32, QString* why = nullptr);
    // After advance(), for a run that did not end with success: the file as open() read it, so that
    // the next run gets the same code. false, with the text of the box in *why, when it cannot be
    // written: Count then stays advanced, a code skipped rather than one given twice; or when it was
    // put back but its folder could not be synced. The box says what Count holds.
    bool putBack(QString* why = nullptr);
    // Lets go of the file and its lock without writing.
    void close();

private:
    RewritableFile m_file;
    PrivateProfile m_ini;
    RollingCodeSettings m_settings;
    RollingCodeSettings m_seen;
    QByteArray m_read;  // the file's bytes as open() read them
    QString m_next;     // the Count that advance() wrote
    QString m_path;
    bool m_open = false;
    bool m_missing = false;
    bool m_advanced = false;
};

// One advance outside a run: opens iniPath as Start does and advances it (RollingCodeSession) for
// the word width of kind, then lets it go. false, nothing written, with the text of the error box in
// *why, when the file is refused (missing included) or the settings do not allow it or the write
// fails.
bool IncrementRollingCode(const QString& iniPath, int kind, QString* why = nullptr,
                          const FileOwner& firmwareOwner = FileOwner());
// The Count after one step for a digit count n: Count's number plus Step's, as n digits, lower case.
// Each text is read as one hexadecimal number, as the run-time library's conversion reads it (blanks,
// a sign, "0x", its leading hex digits) in 64 bits: a Step of fewer digits than n adds the number it
// shows. nullopt when n is not 1 to kRollingCodeMaxDigits or the sum needs more than n digits (or 64
// bits): the code is used up, and is never emptied or wrapped.
std::optional<QString> NextRollingCount(QStringView count, QStringView step, int64_t n);

// The Rolling Code dialog. Word mode 0: 4 digits per word; 1: 8 digits per word.
struct RollingCodeDialogTexts {
    QString address;     // "0x%X"
    QString wordLength;  // "%d"
    QString count;       // display form
    QString step;

    bool operator==(const RollingCodeDialogTexts&) const = default;
};
// The texts the dialog shows for these settings.
RollingCodeDialogTexts RollingCodeDialogTextsOf(const RollingCodeSettings& settings);
// What the dialog shows as it opens, from one read of the file as Start reads it
// (RollingCodeSession, held for that moment only).
struct RollingCodeDialogLoaded {
    RollingCodeSettings settings;  // the defaults when the file is not held
    RollingCodeDialogTexts texts;
    // Why Start would refuse the file or its settings (RollingCodeRefusal for words32), in the words
    // of Start's box; empty when it would not, and for a missing file, which the dialog's OK creates.
    QString refusal;
};
RollingCodeDialogLoaded RollingCodeDialogLoad(const QString& iniPath, bool words32,
                                              const FileOwner& firmwareOwner = FileOwner());
// Count or Step as the dialog shows it: at least kRollingCodeMaxDigits characters (zeros in front),
// with a blank inserted at index 4, 9 and 14 as far as the text reaches.
QString RollingCodeDisplayForm(const QString& text);
// The Word Length edit's text as a signed decimal integer; 0 when it is not one.
int RollingCodeWordLengthValue(QStringView text);
// Digits the dialog keeps on OK: the blanks at 14, 9 and 4 taken out, then all but the last n of
// kRollingCodeMaxDigits. A text of 1 to 15 hex digits and any blanks is a number typed short: it is
// first put in the display form of its digits (zeros in front), so that the digits kept are that
// number's.
QString RollingCodeKeptDigits(const QString& editText, int64_t n);
// OK: in one rewrite under the file's lock (RewritableFile::readLocked), each text of `typed` that
// the user changed from `shown` (what the dialog showed as it opened) is written as typed; one left
// as shown is written from the file's value now, as the dialog would show it, so that an advance
// made by a run meanwhile is never undone, or as shown when the file no longer holds that key (it was
// removed or rewritten meanwhile). Address and Word_Length as typed, Count and Step reduced to their
// last n digits (RollingCodeKeptDigits, n from the Word Length written), all unchecked. false when
// the write failed.
// A file that is not to be used (as for LoadRollingCodeSettings), cannot be written or stays locked
// by another is not written, nor one that its lookup refuses (RollingCodeIniRefusal); a new one made
// by root is firmwareOwner's.
bool RollingCodeDialogSave(const QString& iniPath, int wordMode, const RollingCodeDialogTexts& shown,
                           const RollingCodeDialogTexts& typed, const FileOwner& firmwareOwner = FileOwner());
