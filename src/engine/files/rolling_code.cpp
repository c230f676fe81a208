#include "rolling_code.h"

#include "chip_catalogue.h"
#include "file_error.h"
#include "file_rewrite.h"
#include "guarded_path.h"
#include "int_text.h"
#include "path_names.h"
#include "private_profile.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

const QString kSection = QStringLiteral("Rolling Code");
const QString kAddressKey = QStringLiteral("Address");
const QString kWordLengthKey = QStringLiteral("Word_Length");
const QString kCountKey = QStringLiteral("Count");
const QString kStepKey = QStringLiteral("Step");
constexpr int64_t kMaxDigits = kRollingCodeMaxDigits;

int digitsPerWord(bool words32)
{
    return words32 ? 8 : 4;
}

QString hexUpper(uint32_t value)
{
    return QString::number(value, 16).toUpper();
}

// The run-time library's conversion with base 16 and a 64-bit result: blanks, a sign, an optional
// "0x", the leading hex digits; 0 when there are none, all ones when they do not fit.
uint64_t readHex64(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i + 2 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')
        && HexDigitValue(text[i + 2]) >= 0)
        i += 2;
    uint64_t value = 0;
    for (; i < text.size() && HexDigitValue(text[i]) >= 0; ++i) {
        if (value >> 60 != 0)
            return ~uint64_t(0);
        value = value * 16 + uint64_t(HexDigitValue(text[i]));
    }
    return negative ? uint64_t(0) - value : value;
}

// A group of Count read as "0x" followed by it: its leading hex digits, 0 when it starts with none.
uint16_t groupValue(QStringView group)
{
    uint32_t value = 0;
    for (qsizetype i = 0; i < group.size() && HexDigitValue(group[i]) >= 0; ++i)
        value = value * 16 + uint32_t(HexDigitValue(group[i]));
    return uint16_t(value);
}

const QString kRefused = QStringLiteral("Rolling code settings refused: ");

QString tooManyDigitsText(const RollingCodeSettings& settings, int64_t digits)
{
    // One pass of arg(): a path holding "%2" stays as it is.
    return kRefused
           + QStringLiteral("Word_Length in %1 is %2, which needs %3 hex digits, but the rolling code holds at most %4.")
                 .arg(settings.path, QString::number(settings.WordLength), QString::number(digits),
                      QString::number(kMaxDigits));
}

bool isHexDigit(QChar c)
{
    return c.unicode() < 0x80 && HexDigitValue(c) >= 0;
}

bool allHexDigits(QStringView text)
{
    return std::all_of(text.begin(), text.end(), isHexDigit);
}

// A key's text as a message quotes it: its start when it is long.
QString quoted(const QString& text)
{
    constexpr qsizetype kShown = 24;
    return QLatin1Char('"') + (text.size() > kShown ? text.left(kShown) + QStringLiteral("...") : text)
           + QLatin1Char('"');
}

// The lookup of an INI name in its folder, with one budget for all it walks.
RollingCodeIni lookUpIni(const QString& folder, const QString& wanted)
{
    RollingCodeIni found;
    found.path = folder + wanted;
    WalkBudget budget;
    QString why;
    const auto refuse = [&] {
        found.refusal = kRefused + QStringLiteral("%1 cannot be looked up: %2").arg(found.path, why);
        found.there = true;
        return found;
    };
    const OpenedFolder opened = OpenFolder(folder.isEmpty() ? QStringLiteral(".") : folder, &why, LinkRule::Read, &budget);
    if (!opened.isOpen())
        return budget.error() ? refuse() : found;
    const QByteArray exact = QFile::encodeName(wanted);
    const std::optional<QByteArray> first = FindIgnoringCase(opened.fd.get(), exact, S_IFREG, true, &budget, &why);
    if (budget.error())
        return refuse();
    if (first && *first != exact) {
        const std::vector<QByteArray> names = NamesIgnoringCase(opened.fd.get(), exact, S_IFREG, true, &budget, &why);
        if (budget.error())
            return refuse();
        if (names.size() == 1) {
            found.path = folder + QFile::decodeName(names.front());
        } else if (struct stat st {};
                   names.size() > 1 && ::fstatat(opened.fd.get(), exact.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Nothing of that exact name, whose opening would say what it is: no choice between them.
            QStringList paths;
            for (const QByteArray& name : names)
                paths << folder + QFile::decodeName(name);
            const QString last = paths.takeLast();
            found.refusal = kRefused + QStringLiteral("%1 and %2 differ only in letter case, so that neither is "
                                                      "taken for %3.")
                                .arg(paths.join(QStringLiteral(", ")), last, found.path);
            found.there = true;
            return found;
        }
    }
    found.there = PathFileExists(found.path, &budget);
    if (budget.error())
        return refuse();
    return found;
}

}  // namespace

RollingCodeIni FindRollingCodeIni(const QString& firmwarePath)
{
    return lookUpIni(PathFolder(firmwarePath), PathFileTitle(firmwarePath) + QStringLiteral(".INI"));
}

QString RollingCodeIniRefusal(const QString& iniPath)
{
    const QString folder = PathFolder(iniPath);
    return lookUpIni(folder, iniPath.mid(folder.size())).refusal;
}

RollingCodeSettings LoadRollingCodeSettings(const QString& iniPath, const FileOwner& firmwareOwner)
{
    PrivateProfile::FileRead read = PrivateProfile::FileRead::Read;
    QString why;
    const PrivateProfile ini = PrivateProfile::fromFile(iniPath, &read, &why, firmwareOwner);
    return RollingCodeSettingsOf(iniPath, ini, read, why);
}

RollingCodeSettings RollingCodeSettingsOf(const QString& iniPath, const PrivateProfile& ini,
                                          PrivateProfile::FileRead read, const QString& why)
{
    RollingCodeSettings settings;
    settings.path = iniPath;
    const auto refuse = [&settings](const QString& reason) {
        if (settings.refusal.isEmpty())
            settings.refusal = kRefused + reason;
    };
    if (read == PrivateProfile::FileRead::TooLarge)
        refuse(QStringLiteral("the settings file %1 is too large").arg(iniPath));
    // A file that is there but cannot be read must not pass for a missing one: the run would go
    // ahead without its code.
    if (read == PrivateProfile::FileRead::Unreadable)
        refuse(why);
    // Every key would read as missing: a section name mistyped, most likely.
    if (read == PrivateProfile::FileRead::Read && !ini.hasSection(kSection))
        refuse(QStringLiteral("%1 has no [%2] section.").arg(iniPath, kSection));

    const auto integer = [&](const QString& key, int* value) {
        const QString text = ini.value(kSection, key).value_or(QString());
        if (ProfileIntRead(text, value) == IntTextRead::OutOfRange)
            refuse(QStringLiteral("%1 in %2 holds %3, which is out of range.").arg(key, iniPath, quoted(text)));
    };
    integer(kAddressKey, &settings.Address);
    integer(kWordLengthKey, &settings.WordLength);
    // Hex digits are ASCII. Any other character would be counted differently should a rewrite change
    // how the file decodes, moving the digits that the cut to the buffer keeps.
    for (const QString& key : {kCountKey, kStepKey}) {
        const QString text = ini.value(kSection, key).value_or(QString());
        if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0x7F; }))
            refuse(QStringLiteral("%1 in %2 holds %3, a character of which is not ASCII.").arg(key, iniPath, quoted(text)));
    }
    settings.Count = ini.text(kSection, kCountKey, QString(), kRollingTextChars);
    settings.Step = ini.text(kSection, kStepKey, QString(), kRollingTextChars);
    return settings;
}

bool InjectRollingCode(const RollingCodeSettings& settings, bool words32, std::span<uint8_t> image, QString* why)
{
    if (!settings.refusal.isEmpty())
        return FailWith(why, settings.refusal);
    // Counted in 16-bit words: a 32-bit word is two of them.
    const int64_t words = int64_t(settings.WordLength) * (words32 ? 2 : 1);
    if (words <= 0)
        return true;
    if (words * 4 > kMaxDigits)
        return FailWith(why, tooManyDigitsText(settings, int64_t(settings.WordLength) * digitsPerWord(words32)));
    const int64_t address = settings.Address;
    if (address < 0 || 2 * (address + words) > int64_t(image.size())) {
        return FailWith(why, kRefused
                                 + QStringLiteral("Address in %1 is 0x%2, which with Word_Length %3 lies outside the "
                                                  "firmware image of 0x%4 bytes.")
                                       .arg(settings.path, hexUpper(uint32_t(settings.Address)),
                                            QString::number(settings.WordLength), hexUpper(uint32_t(image.size()))));
    }
    const QStringView count(settings.Count);
    for (int64_t i = 0; i < words; ++i) {
        const qsizetype from = qsizetype(4 * i);
        const QStringView group = from < count.size() ? count.mid(from, 4) : QStringView();
        const uint16_t value = groupValue(group);
        const size_t byte = size_t(2 * (address + words - 1 - i));
        image[byte] = uint8_t(value & 0xFF);
        image[byte + 1] = uint8_t(value >> 8);
    }
    return true;
}

bool InjectRollingCode(const RollingCodeSettings& settings, int kind, QString* why)
{
    if (IsKv32Kind(kind))
        return InjectRollingCode(settings, true, std::span<uint8_t>(g_byKV32Image, KV32_IMAGE_SIZE), why);
    return InjectRollingCode(settings, false, std::span<uint8_t>(g_byKV8Image, KV8_IMAGE_SIZE), why);
}

std::optional<QString> NextRollingCount(QStringView count, QStringView step, int64_t n)
{
    if (n < 1 || n > kMaxDigits)
        return std::nullopt;
    const uint64_t value = readHex64(count);
    const uint64_t sum = value + readHex64(step);
    // Past 64 bits, or past n digits: the code is used up.
    if (sum < value || (n < kMaxDigits && sum >> (4 * n) != 0))
        return std::nullopt;
    const QString text = QString::number(sum, 16);
    return QString(qsizetype(n - text.size()), u'0') + text;
}

QString RollingCodeRefusal(const RollingCodeSettings& settings, bool words32)
{
    if (!settings.refusal.isEmpty())
        return settings.refusal;
    // Without digits the advance would empty Count: the user's serial would be lost.
    if (settings.WordLength < 1) {
        return kRefused + QStringLiteral("Word_Length in %1 is %2, but a Word_Length is 1 or more.")
                              .arg(settings.path, QString::number(settings.WordLength));
    }
    const int64_t n = int64_t(settings.WordLength) * digitsPerWord(words32);
    if (n > kMaxDigits)
        return tooManyDigitsText(settings, n);
    // The injection reads Count in groups of four from its first digit, the advance as one number:
    // they agree on a Count of exactly n digits, and on one group of 1 to 4 digits.
    const qsizetype shortest = n == 4 ? 1 : qsizetype(n);
    if (settings.Count.size() < shortest || settings.Count.size() > n || !allHexDigits(settings.Count)) {
        return kRefused + QStringLiteral("Count in %1 holds %2, but a Count is %3 hex digits.")
                              .arg(settings.path, quoted(settings.Count),
                                   n == 4 ? QStringLiteral("1 to 4") : QStringLiteral("exactly ") + QString::number(n));
    }
    const QStringView step(settings.Step);
    if (step.isEmpty() || step.size() > n || !allHexDigits(step)
        || std::all_of(step.begin(), step.end(), [](QChar c) { return c == u'0'; })) {
        return kRefused + QStringLiteral("Step in %1 holds %2, but a Step is 1 to %3 hex digits, not all 0.")
                              .arg(settings.path, quoted(settings.Step), QString::number(n));
    }
    if (!NextRollingCount(settings.Count, settings.Step, n)) {
        return kRefused + QStringLiteral("the rolling code in %1 is used up: Count %2 and Step %3 do not add up "
                                         "within %4 hex digits.")
                              .arg(settings.path, settings.Count, settings.Step, QString::number(n));
    }
    return QString();
}

RollingCodeSession::RollingCodeSession(const FileOwner& firmwareOwner)
    : m_file(firmwareOwner)
{
}

bool RollingCodeSession::open(const QString& iniPath)
{
    close();
    m_path = iniPath;
    m_missing = false;
    QString why;
    PrivateProfile::FileRead read = PrivateProfile::FileRead::Read;
    m_ini = PrivateProfile::fromFile(m_file, iniPath, &read, &why);
    m_settings = RollingCodeSettingsOf(iniPath, m_ini, read, why);
    m_seen = RollingCodeSettingsOf(iniPath, PrivateProfile::fromBytes(m_file.seenBytes()), PrivateProfile::FileRead::Read);
    if (read == PrivateProfile::FileRead::Missing) {
        // Names that differ only in case are never chosen between, nor replaced by a file of their own.
        m_settings.refusal = RollingCodeIniRefusal(iniPath);
        m_missing = m_settings.refusal.isEmpty();
        if (m_missing)
            m_settings.refusal = kRefused + QStringLiteral("open %1: %2").arg(iniPath, ErrorText(ENOENT));
    }
    if (read != PrivateProfile::FileRead::Read) {
        close();
        return false;
    }
    m_read = m_file.bytes();
    m_open = true;
    return true;
}

bool RollingCodeSession::advance(bool words32, QString* why)
{
    if (!m_open)
        return FailWith(why, m_settings.refusal);
    if (const QString refusal = RollingCodeRefusal(m_settings, words32); !refusal.isEmpty()) {
        close();
        return FailWith(why, refusal);
    }
    const int64_t n = int64_t(m_settings.WordLength) * digitsPerWord(words32);
    const QString next = *NextRollingCount(m_settings.Count, m_settings.Step, n);
    PrivateProfile advanced = m_ini;
    advanced.setValue(kSection, kCountKey, next);
    // Synced before any device is programmed (file_rewrite.h), or the code could be given again.
    if (!m_file.rewrite(advanced.toBytes(), why)) {
        if (!m_file.namedUnsynced()) {
            PrefixError(why, kRefused + QStringLiteral("the next Count cannot be written before the run"));
        } else {
            // The file holds it: the run may not program the code that a power cut could bring back,
            // and the next run does not get it either.
            PrefixError(why, kRefused + QStringLiteral("the next Count was written but not synced to disk"));
            if (why)
                *why += QStringLiteral(". Count holds %1: the code %2 is skipped, never given twice.").arg(next, m_settings.Count);
        }
        close();
        return false;
    }
    m_next = next;
    m_advanced = true;
    return true;
}

bool RollingCodeSession::putBack(QString* why)
{
    if (!m_open || !m_advanced)
        return true;
    if (!m_file.isHeld()) {
        Fail(why, QStringLiteral("write ") + m_path, kChanged);
    } else if (m_file.rewrite(m_read, why)) {
        m_advanced = false;
        return true;
    } else if (m_file.namedUnsynced()) {
        // Back under the file's name, only not surely on disk: a power cut may bring back the Count
        // advanced, which skips the code rather than giving it twice.
        m_advanced = false;
        PrefixError(why, QStringLiteral("Rolling code put back after the failed run but not synced to disk"));
        if (why)
            *why += QStringLiteral(". Count holds %1 again.").arg(m_settings.Count);
        return false;
    }
    PrefixError(why, QStringLiteral("Rolling code not put back after the failed run"));
    if (why)
        *why += QStringLiteral(". Count stays %1: the code %2 is skipped, never given twice.").arg(m_next, m_settings.Count);
    return false;
}

void RollingCodeSession::close()
{
    m_file.close();
    m_open = false;
    m_advanced = false;
    m_read.clear();
    m_next.clear();
}

bool IncrementRollingCode(const QString& iniPath, int kind, QString* why, const FileOwner& firmwareOwner)
{
    RollingCodeSession session(firmwareOwner);
    if (!session.open(iniPath))
        return FailWith(why, session.settings().refusal);
    return session.advance(IsKv32Kind(kind), why);
}

RollingCodeDialogTexts RollingCodeDialogTextsOf(const RollingCodeSettings& settings)
{
    RollingCodeDialogTexts texts;
    texts.address = QStringLiteral("0x") + hexUpper(uint32_t(settings.Address));
    texts.wordLength = QString::number(settings.WordLength);
    texts.count = RollingCodeDisplayForm(settings.Count);
    texts.step = RollingCodeDisplayForm(settings.Step);
    return texts;
}

RollingCodeDialogLoaded RollingCodeDialogLoad(const QString& iniPath, bool words32, const FileOwner& firmwareOwner)
{
    RollingCodeSession session(firmwareOwner);
    const bool held = session.open(iniPath);
    RollingCodeDialogLoaded loaded;
    loaded.settings = held ? session.settings() : session.seenSettings();
    if (held)
        loaded.refusal = RollingCodeRefusal(loaded.settings, words32);
    else if (!session.missing())
        loaded.refusal = session.settings().refusal;
    loaded.texts = RollingCodeDialogTextsOf(loaded.settings);
    return loaded;
}

QString RollingCodeDisplayForm(const QString& text)
{
    QString shown = text;
    if (shown.size() < kMaxDigits)
        shown.prepend(QString(kMaxDigits - shown.size(), u'0'));
    for (const qsizetype at : {4, 9, 14})
        shown.insert(std::min(at, shown.size()), u' ');
    return shown;
}

int RollingCodeWordLengthValue(QStringView text)
{
    text = text.trimmed();
    const bool negative = text.startsWith(u'-');
    const QStringView digits = negative ? text.mid(1) : text;
    if (digits.isEmpty())
        return 0;
    int64_t value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return 0;
        value = value * 10 + (c.unicode() - u'0');
        if (value > int64_t(INT_MAX) + 1)
            return 0;
    }
    value = negative ? -value : value;
    return value > INT_MAX ? 0 : int(value);
}

QString RollingCodeKeptDigits(const QString& editText, int64_t n)
{
    QString digits = editText;
    // A number typed short ("200" for 0000 0000 0000 0200): the cut below counts from the 16 digits
    // shown, and would take a shorter text's own digits away.
    const qsizetype hexDigits = std::count_if(editText.begin(), editText.end(), isHexDigit);
    if (hexDigits >= 1 && hexDigits < kMaxDigits
        && std::all_of(editText.begin(), editText.end(), [](QChar c) { return c == u' ' || isHexDigit(c); }))
        digits = RollingCodeDisplayForm(QString(editText).remove(u' '));
    for (const qsizetype at : {14, 9, 4}) {
        if (at < digits.size())
            digits.remove(at, 1);
    }
    const int64_t drop = kMaxDigits - n;
    if (drop > 0)
        digits.remove(0, qsizetype(std::min<int64_t>(drop, digits.size())));
    return digits;
}

bool RollingCodeDialogSave(const QString& iniPath, int wordMode, const RollingCodeDialogTexts& shown,
                           const RollingCodeDialogTexts& typed, const FileOwner& firmwareOwner)
{
    // Not a file of its own in the place of names that differ only in case: the user's Count is in one
    // of them.
    if (!RollingCodeIniRefusal(iniPath).isEmpty())
        return false;
    // The four keys in one read and one write under the file's lock, as WritePrivateProfileString
    // writes one: a Start reads the settings before or after, never half of them, and a file that
    // another run holds is waited for once.
    RewritableFile file(firmwareOwner);
    PrivateProfile::FileRead read = PrivateProfile::FileRead::Read;
    PrivateProfile ini = PrivateProfile::fromFile(file, iniPath, &read);
    // A file that exists but cannot be read whole would lose its other lines.
    if (read != PrivateProfile::FileRead::Read && read != PrivateProfile::FileRead::Missing)
        return false;
    // What the user did not touch comes from the file as it is now, as the edits would show it: a run
    // may have advanced Count since the dialog opened. A key that the file no longer holds (removed or
    // rewritten meanwhile) is written as the dialog showed it, never as the empty default.
    RollingCodeDialogTexts now = RollingCodeDialogTextsOf(RollingCodeSettingsOf(iniPath, ini, read));
    now.count = now.count.toUpper();
    now.step = now.step.toUpper();
    const auto pick = [&ini](const QString& key, const QString& typedText, const QString& shownText,
                             const QString& nowText) {
        if (typedText != shownText)
            return typedText;
        return ini.value(kSection, key) ? nowText : shownText;
    };
    const QString wordLength = pick(kWordLengthKey, typed.wordLength, shown.wordLength, now.wordLength);
    const int64_t n = int64_t(RollingCodeWordLengthValue(wordLength)) * (wordMode == 1 ? 8 : 4);
    const QString address = pick(kAddressKey, typed.address, shown.address, now.address);
    const QString count = RollingCodeKeptDigits(pick(kCountKey, typed.count, shown.count, now.count), n);
    const QString step = RollingCodeKeptDigits(pick(kStepKey, typed.step, shown.step, now.step), n);
    bool ok = ini.setValue(kSection, kAddressKey, address);
    ok = ini.setValue(kSection, kWordLengthKey, wordLength) && ok;
    ok = ini.setValue(kSection, kCountKey, count) && ok;
    ok = ini.setValue(kSection, kStepKey, step) && ok;
    return file.rewrite(ini.toBytes()) && ok;
}
