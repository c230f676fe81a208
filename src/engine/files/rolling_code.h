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

// The rolling-code INI file that belongs to a firmware file: folder, title, ".INI". The name is
// looked up in that folder with ASCII letters folded, as firmware and INI files often come from
// systems where case does not matter: of the regular files (or links that may be followed to one)
// whose names match, "<title>.INI" itself, else the one such name. When there is none, or two or
// more without "<title>.INI" itself, "<title>.INI": no file is chosen between such names (nor in
// their place), the rolling code is refused (RollingCodeIniNamesClash).
QString RollingCodeIniPath(const QString& firmwarePath);
// Whether Load File enables the rolling-code controls: a file is at iniPath, or names that
// RollingCodeIniNamesClash refuses are there (so that Start and the dialog can say why).
bool RollingCodeIniIsThere(const QString& iniPath);
// Nothing at iniPath, and two or more names in its folder that equal its name but for ASCII case (as
// RollingCodeIniPath counts them): the refusal, naming them. Empty otherwise.
QString RollingCodeIniNamesClash(const QString& iniPath);

// The four keys as Start reads them.
struct RollingCodeSettings {
    int Address = 0;     // 16-bit word address of the least significant word
    int WordLength = 0;  // words of the kind's width
    QString Count;       // hex digits, most significant first
    QString Step;
    QString refusal = {};  // why the settings must not be used (file too large, an integer out of range)
};

// Reads the file once, without its lock (for showing it). Missing file or keys: Address 0, Word_Length 0, empty Count and Step. A file
// that is there but cannot be read (not a regular file, a link another user owns, too large) or is
// not to be used (in a sticky folder that others may write, a file made by someone other than the
// running user, root, the folder's owner or firmwareOwner: the owner of the firmware file, or one
// with more than one link), an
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

// Whether a run may program these settings: no refusal, a Word_Length of 1 or more, at most the 16
// digits that Count holds, and a Count to which Step can be added within its digits (the code is not
// used up). A code that cannot be advanced after the run would be programmed again by the next one.
// false with the text of Start's box in *why; iniPath names the file in it.
bool RollingCodeAdvanceFits(const RollingCodeSettings& settings, bool words32, const QString& iniPath,
                            QString* why = nullptr);

// Start's hold on the rolling-code INI file from the read of its settings to the advance after the
// run. The file is opened for reading and writing and read under its exclusive lock
// (RewritableFile::readLocked: one wait of at most RewritableFile::lockWait()), which stays held until
// advance() or close() or the end of this object: no other run reads the same Count meanwhile, and
// the Count advanced is the one read, which the run programmed.
class RollingCodeSession {
public:
    // firmwareOwner: the owner of the firmware file (as for LoadRollingCodeSettings).
    explicit RollingCodeSession(const FileOwner& firmwareOwner = FileOwner());

    // Opens, locks and reads iniPath. false when the file is not held: missing, two names that
    // differ only in case (RollingCodeIniNamesClash), not to be used, unreadable, too large, not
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

    // Count := the next of the Count and Step that open() read (NextRollingCount, Word_Length x the
    // digits per word of words32), written into the file held (file_rewrite.h); the lock goes with
    // it. false, nothing written, with the text of the error box in *why, when the settings do not
    // allow it (RollingCodeAdvanceFits) or the write fails.
    bool advance(bool words32, QString* why = nullptr);
    // Lets go of the file and its lock without writing.
    void close();

private:
    RewritableFile m_file;
    PrivateProfile m_ini;
    RollingCodeSettings m_settings;
    QString m_path;
    bool m_open = false;
    bool m_missing = false;
};

// One advance outside a run: opens iniPath as Start does and advances it (RollingCodeSession) for
// the word width of kind. false, nothing written, with the text of the error box in *why, when the
// file is refused (missing included) or the settings do not allow it or the write fails.
bool IncrementRollingCode(const QString& iniPath, int kind, QString* why = nullptr,
                          const FileOwner& firmwareOwner = FileOwner());
// The Count after one step for a digit count n: n digits, lower case. nullopt when n is not 1 to 16
// or the sum needs more than n digits: the code is used up, and is never emptied or wrapped.
std::optional<QString> NextRollingCount(QStringView count, QStringView step, int64_t n);

// The Rolling Code dialog. Word mode 0: 4 digits per word; 1: 8 digits per word.
struct RollingCodeDialogTexts {
    QString address;     // "0x%X"
    QString wordLength;  // "%d"
    QString count;       // display form
    QString step;
};
RollingCodeDialogTexts RollingCodeDialogLoad(const QString& iniPath, const FileOwner& firmwareOwner = FileOwner());
// Why Start would refuse the file itself, as RollingCodeSession::open finds it (held for that moment
// only); empty when it would hold it, and for a missing file, which the dialog's OK creates.
QString RollingCodeFileRefusal(const QString& iniPath, const FileOwner& firmwareOwner = FileOwner());
// Count or Step as the dialog shows it: at least 16 characters (zeros in front), with a blank
// inserted at index 4, 9 and 14 as far as the text reaches.
QString RollingCodeDisplayForm(const QString& text);
// The Word Length edit's text as a signed decimal integer; 0 when it is not one.
int RollingCodeWordLengthValue(QStringView text);
// Digits the dialog keeps on OK: the blanks at 14, 9 and 4 taken out, then all but the last n of 16.
QString RollingCodeKeptDigits(const QString& editText, int64_t n);
// OK: Address and Word_Length as typed, Count and Step reduced to their last n digits, all written
// unchecked, in one rewrite under the file's lock (RewritableFile::readLocked). false when the write
// failed. A file that is not to be used (as for LoadRollingCodeSettings), cannot be written or stays
// locked by another is not written, nor one in the place of names that RollingCodeIniNamesClash
// refuses; a new one made by root is firmwareOwner's.
bool RollingCodeDialogSave(const QString& iniPath, int wordMode, const QString& addressText,
                           const QString& wordLengthText, const QString& countText, const QString& stepText,
                           const FileOwner& firmwareOwner = FileOwner());
