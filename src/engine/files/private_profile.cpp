/*
 * Holds an INI file as a list of lines, each keeping its text, its line end and the bytes it was
 * read from, so that toBytes writes every untouched line back unchanged. fromBytes picks one
 * encoding for the whole file and splits lines in units of it. findSection and sectionEnd bound a
 * section for value, text and setValue. The file wrappers read through RewritableFile, and
 * fromRead turns the outcome into a FileRead status. WritePrivateProfileString reads, edits and
 * rewrites through one RewritableFile.
 */
#include "private_profile.h"

#include "ascii_case.h"
#include "file_error.h"
#include "file_rewrite.h"

#include <QStringDecoder>

#include <cerrno>
#include <cstdint>

namespace {

// A line feed never needs testing here, as lines are split at it; a CR inside a line's text is
// trimmed like any other blank.
bool isAsciiBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\r' || u == u'\v' || u == u'\f';
}

// Only ASCII blanks: which line a name matches must not depend on how the other bytes decode.
QStringView asciiTrimmed(QStringView text)
{
    while (!text.isEmpty() && isAsciiBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isAsciiBlank(text.back()))
        text.chop(1);
    return text;
}

// Any line starting with '[' counts as a header, even without a closing ']': it ends the section
// before it and is never an entry.
bool isSectionHeader(QStringView trimmed)
{
    return trimmed.startsWith(u'[');
}

// The name runs from after '[' to the first ']', or to the end when there is none: "[ Rolling Code
// ] x" gives "Rolling Code".
QStringView sectionName(QStringView trimmed)
{
    QStringView name = trimmed.mid(1);
    const qsizetype close = name.indexOf(u']');
    if (close >= 0)
        name = name.left(close);
    return asciiTrimmed(name);
}

// Splits an entry line into key and value; false for comments and lines without '='.
bool splitEntry(QStringView trimmed, QStringView* key, QStringView* value)
{
    if (trimmed.isEmpty() || trimmed.startsWith(u';') || isSectionHeader(trimmed))
        return false;
    // The key ends at the first '=', so a value may itself hold '=': "a=b=c" gives key "a" and
    // value "b=c".
    const qsizetype eq = trimmed.indexOf(u'=');
    if (eq < 0)
        return false;
    *key = asciiTrimmed(trimmed.left(eq));
    *value = asciiTrimmed(trimmed.mid(eq + 1));
    return true;
}

QString entryLine(QStringView key, QStringView value)
{
    return key.toString() + QLatin1Char('=') + value.toString();
}

// A CR is refused as well as a LF, as either can begin a line end.
bool holdsLineBreak(QStringView text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

} // namespace

PrivateProfile PrivateProfile::fromBytes(QByteArrayView bytes)
{
    PrivateProfile profile;
    qsizetype at = 0;  // the first byte of the text
    // unit is the byte width of one code unit, 2 for UTF-16 and 1 otherwise; every scan below
    // steps by it.
    qsizetype unit = 1;
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) {
        profile.m_encoding = Encoding::Utf16Le;
        at = 2;
        unit = 2;
        // An odd trailing byte cannot form a code unit: it is left out of the lines (end, below)
        // and appended again by toBytes.
        if (bytes.size() % 2 != 0)
            profile.m_oddByte = bytes.last(1).toByteArray();
    } else if (bytes.size() >= 3 && uint8_t(bytes[0]) == 0xEF && uint8_t(bytes[1]) == 0xBB
               && uint8_t(bytes[2]) == 0xBF) {
        profile.m_encoding = Encoding::Utf8Bom;
        at = 3;
    } else {
        // UTF-8 only when the whole file is; else an 8-bit file, read byte for byte.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // This decode only tests the whole file's validity; the text itself is decoded line by
        // line below.
        const QString decoded = utf8(bytes);
        if (utf8.hasError())
            profile.m_encoding = Encoding::Latin1;
    }
    const qsizetype end = bytes.size() - profile.m_oddByte.size();

    // With unit 2, bytes i and i + 1 form one unit, low byte first, so i must stay below end.
    const auto unitAt = [&bytes, unit](qsizetype i) -> char16_t {
        return unit == 2 ? char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)) : char16_t(uint8_t(bytes[i]));
    };
    // Stateless decodes each line on its own, so a broken sequence at one line's end does not
    // reach the next; ConvertInitialBom keeps a mark at a line's start as U+FEFF rather than
    // dropping it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const auto decode = [&](QByteArrayView line, bool first) -> QString {
        switch (profile.m_encoding) {
        case Encoding::Utf16Le: {
            // Code units are taken one by one, so that even a lone surrogate reads as itself.
            QString text(line.size() / 2, Qt::Uninitialized);
            for (qsizetype i = 0; i < text.size(); ++i)
                text[i] = QChar(char16_t(uint8_t(line[2 * i]) | (uint8_t(line[2 * i + 1]) << 8)));
            return text;
        }
        case Encoding::Latin1:
            return QString::fromLatin1(line);
        case Encoding::Utf8Bom:
            // A mark repeated right after the first is skipped as well.
            if (first)
                return QString::fromUtf8(line);
            break;
        case Encoding::Utf8:
            break;
        }
        return utf8(line);
    };

    // Lines end at a line feed, CR LF or LF, in units of the encoding: the bytes of a line's text
    // are known whatever they decode to.
    bool first = true;
    // A file that ends in a line end gives no empty last line: "a\n" yields one line "a" with end
    // "\n"; an empty file gives no lines.
    while (at < end) {
        qsizetype nl = at;
        while (nl < end && unitAt(nl) != u'\n')
            nl += unit;
        Line line;
        qsizetype textEnd = nl;
        qsizetype next = end;
        // Without a LF this is the last line: its end stays empty and next = end stops the loop,
        // so toBytes adds no line end the file lacked.
        if (nl < end) {
            // A CR counts only right before the LF and only within this line (nl > at): "a\r\n"
            // gives text "a" and end "\r\n", while a CR elsewhere stays in the text.
            const bool crlf = nl > at && unitAt(nl - unit) == u'\r';
            if (crlf)
                textEnd -= unit;
            line.end = crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
            next = nl + unit;
        }
        // Every line read keeps its raw bytes, so toBytes writes it back as it came, however it
        // decoded.
        line.bytes = bytes.sliced(at, textEnd - at).toByteArray();
        line.text = decode(*line.bytes, first);
        profile.m_lines.append(line);
        at = next;
        first = false;
    }
    return profile;
}

// A text set by setValue is written in the file's own encoding; UTF-16 units go low byte first, as
// fromBytes read them.
QByteArray PrivateProfile::encode(const QString& text) const
{
    switch (m_encoding) {
    case Encoding::Utf16Le: {
        QByteArray bytes(2 * text.size(), Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t u = text[i].unicode();
            bytes[2 * i] = char(u & 0xFF);
            bytes[2 * i + 1] = char(u >> 8);
        }
        return bytes;
    }
    case Encoding::Latin1:
        return text.toLatin1();
    case Encoding::Utf8:
    case Encoding::Utf8Bom:
        break;
    }
    return text.toUtf8();
}

QByteArray PrivateProfile::toBytes() const
{
    QByteArray bytes;
    // fromBytes skipped the byte-order mark, so it is written again for the encodings that had
    // one.
    if (m_encoding == Encoding::Utf16Le)
        bytes = QByteArray("\xFF\xFE");
    else if (m_encoding == Encoding::Utf8Bom)
        bytes = QByteArray("\xEF\xBB\xBF");
    for (const Line& line : m_lines)
        bytes += (line.bytes ? *line.bytes : encode(line.text)) + encode(line.end);
    return bytes + m_oddByte;
}

// The first header whose name matches wins; the name asked for is trimmed of the same blanks
// before comparing.
qsizetype PrivateProfile::findSection(QStringView section) const
{
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const QStringView trimmed = asciiTrimmed(m_lines[i].text);
        if (isSectionHeader(trimmed) && SameIgnoringAsciiCase(sectionName(trimmed), asciiTrimmed(section)))
            return i;
    }
    return -1;
}

// Runs to the next line starting with '[', or to the line count when the section is the last.
qsizetype PrivateProfile::sectionEnd(qsizetype header) const
{
    qsizetype i = header + 1;
    while (i < m_lines.size() && !isSectionHeader(asciiTrimmed(m_lines[i].text)))
        ++i;
    return i;
}

// New lines copy the first line end the file already uses; a file with none (empty, or one line
// without an end) gets CR LF.
QString PrivateProfile::newLineEnd() const
{
    for (const Line& line : m_lines) {
        if (!line.end.isEmpty())
            return line.end;
    }
    return QStringLiteral("\r\n");
}

std::optional<QString> PrivateProfile::value(QStringView section, QStringView key) const
{
    const qsizetype header = findSection(section);
    if (header < 0)
        return std::nullopt;
    const qsizetype end = sectionEnd(header);
    // Only the first section of that name is searched: the same key under a later section of the
    // same name is never seen.
    for (qsizetype i = header + 1; i < end; ++i) {
        QStringView k;
        QStringView v;
        if (!splitEntry(asciiTrimmed(m_lines[i].text), &k, &v) || !SameIgnoringAsciiCase(k, asciiTrimmed(key)))
            continue;
        // A value loses its quotes only when it starts and ends with the same one: "'a'" gives a,
        // while a single quote character alone is kept.
        if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
            v = v.mid(1, v.size() - 2);
        return v.toString();
    }
    return std::nullopt;
}

QString PrivateProfile::text(QStringView section, QStringView key, const QString& defaultValue,
                             int bufferChars) const
{
    // With no room even for the terminator the result is empty, defaultValue included.
    if (bufferChars <= 0)
        return QString();
    QString text = value(section, key).value_or(defaultValue);
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    // For example, bufferChars 5 turns "123456" into "1234", leaving the fifth place to the
    // terminator.
    text.truncate(bufferChars - 1);
    return text;
}

bool PrivateProfile::setValue(QStringView section, QStringView key, QStringView value)
{
    const QStringView sectionTrimmed = asciiTrimmed(section);
    const QStringView keyTrimmed = asciiTrimmed(key);
    if (holdsLineBreak(section) || holdsLineBreak(key) || holdsLineBreak(value) || sectionTrimmed.contains(u']')
        || keyTrimmed.isEmpty() || keyTrimmed.contains(u'=') || keyTrimmed.startsWith(u'[')
        || keyTrimmed.startsWith(u';'))
        return false;

    const QString eol = newLineEnd();
    const qsizetype header = findSection(sectionTrimmed);
    if (header < 0) {
        // A last line without an end gets one first, or the new header would join it.
        if (!m_lines.isEmpty() && m_lines.back().end.isEmpty())
            m_lines.back().end = eol;
        m_lines.append(Line{QLatin1Char('[') + sectionTrimmed.toString() + QLatin1Char(']'), eol});
        m_lines.append(Line{entryLine(keyTrimmed, value), eol});
        return true;
    }

    const qsizetype end = sectionEnd(header);
    // lastFilled follows the last non-blank line of the section, so a new key goes after it and
    // before the blank lines that part it from the next header; with none it stays the header.
    qsizetype lastFilled = header;
    for (qsizetype i = header + 1; i < end; ++i) {
        const QStringView trimmed = asciiTrimmed(m_lines[i].text);
        if (!trimmed.isEmpty())
            lastFilled = i;
        QStringView k;
        QStringView v;
        if (splitEntry(trimmed, &k, &v) && SameIgnoringAsciiCase(k, keyTrimmed)) {
            // k keeps the key's spelling as the file has it, but the spacing around '=' is lost;
            // dropping bytes makes toBytes encode the new text.
            m_lines[i].text = entryLine(k, value);
            m_lines[i].bytes.reset();
            return true;
        }
    }
    // The line a key is inserted after may be the file's last, without an end: it gets one so the
    // two lines stay apart.
    if (m_lines[lastFilled].end.isEmpty())
        m_lines[lastFilled].end = eol;
    m_lines.insert(lastFilled + 1, Line{entryLine(keyTrimmed, value), eol});
    return true;
}

IntTextRead ProfileIntRead(QStringView text, int* value)
{
    const IntTextRead read = StrToIntChecked(text, STIF_SUPPORT_HEX, value);
    // "0x" without a hex digit after it still starts with the digit 0.
    return read == IntTextRead::NoDigits ? StrToIntChecked(text, STIF_DEFAULT, value) : read;
}

int ProfileIntFromText(QStringView text, int defaultValue)
{
    int value = 0;
    // value is read only when the whole number fits, so text without digits and text out of range
    // both give defaultValue.
    return ProfileIntRead(text, &value) == IntTextRead::Fits ? value : defaultValue;
}

PrivateProfile PrivateProfile::fromFile(const QString& path, FileRead* read, QString* why, const FileOwner& belongsTo)
{
    // A RewritableFile of its own, made for this one read with belongsTo.
    RewritableFile file(belongsTo);
    return fromRead(file, file.read(path, kMaxFileBytes, why), read);
}

PrivateProfile PrivateProfile::fromFile(RewritableFile& file, const QString& path, FileRead* read, QString* why)
{
    return fromRead(file, file.readLocked(path, kMaxFileBytes, why), read);
}

PrivateProfile PrivateProfile::fromRead(const RewritableFile& file, bool ok, FileRead* read)
{
    FileRead status = FileRead::Read;
    if (!ok) {
        // A failed read maps kTooLarge to TooLarge, ENOENT to Missing and any other error to
        // Unreadable; a read that succeeded on no file is Missing too.
        status = file.errorCode() == kTooLarge ? FileRead::TooLarge
                 : file.errorCode() == ENOENT  ? FileRead::Missing
                                               : FileRead::Unreadable;
    } else if (!file.exists()) {
        status = FileRead::Missing;
    }
    if (read)
        *read = status;
    // The profile is built from file.bytes() whatever the status, so a caller that must tell a
    // missing file from an empty one has to look at *read.
    return fromBytes(file.bytes());
}

int GetPrivateProfileInt(QStringView section, QStringView key, int defaultValue, const QString& path)
{
    // A missing file, section or key, or a value without digits, all give defaultValue.
    const std::optional<QString> text = PrivateProfile::fromFile(path).value(section, key);
    return text ? ProfileIntFromText(*text, defaultValue) : defaultValue;
}

QString GetPrivateProfileString(QStringView section, QStringView key, const QString& defaultValue,
                                int bufferChars, const QString& path)
{
    return PrivateProfile::fromFile(path).text(section, key, defaultValue, bufferChars);
}

bool WritePrivateProfileString(QStringView section, QStringView key, QStringView value, const QString& path,
                               QString* why, const FileOwner& belongsTo)
{
    // Read and written as one file, under its lock: the rewrite replaces only the file that was read.
    RewritableFile file(belongsTo);
    PrivateProfile::FileRead read = PrivateProfile::FileRead::Read;
    PrivateProfile profile = PrivateProfile::fromFile(file, path, &read, why);
    // A file that exists but cannot be read whole would lose its other lines.
    if (read != PrivateProfile::FileRead::Read && read != PrivateProfile::FileRead::Missing)
        return false;
    // setValue changes nothing when it refuses, so the file is then left as it was.
    if (!profile.setValue(section, key, value))
        return FailWith(why, QStringLiteral("%1 cannot hold that value").arg(key));
    return file.rewrite(profile.toBytes(), why);
}
