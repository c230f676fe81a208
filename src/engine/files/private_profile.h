#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// An INI file held in memory, read and changed the way the system's private-profile functions do:
// sections and keys are matched without regard to case (the first match wins), values lose the
// blanks around them and one pair of enclosing quotes, lines starting with ';' are comments.
// A change rewrites only the line it concerns; every other line, its line end and the file's
// encoding (UTF-8, 8-bit, or UTF-16 little-endian with a byte-order mark) are kept byte for byte.
class PrivateProfile {
public:
    enum class Encoding { Utf8, Utf8Bom, Latin1, Utf16Le };

    // Never fails: any bytes give a profile, unreadable lines are simply not entries.
    static PrivateProfile fromBytes(QByteArrayView bytes);
    QByteArray toBytes() const;

    Encoding encoding() const { return m_encoding; }
    // The value of the key in the first section of that name; nullopt when there is none.
    std::optional<QString> value(QStringView section, QStringView key) const;
    // Replaces the key's line, or adds the key at the end of its section, or adds the section at the
    // end of the file. false, and nothing changed, when a text holds a line break (it would add lines)
    // or the section name holds ']' or the key name holds '=' or starts with '[' or ';'.
    bool setValue(QStringView section, QStringView key, QStringView value);

private:
    struct Line {
        QString text;
        QString end;  // "\r\n", "\n", or empty for a last line without one
    };
    qsizetype findSection(QStringView section) const;  // index of its header line, -1 when absent
    qsizetype sectionEnd(qsizetype header) const;      // index of the next header, or the line count
    QString newLineEnd() const;

    QList<Line> m_lines;
    Encoding m_encoding = Encoding::Utf8;
};

// GetPrivateProfileInt: the value's leading decimal digits, or hexadecimal digits after "0x", with an
// optional sign; defaultValue when the key is missing or its value starts with no digit.
int ProfileIntFromText(QStringView text, int defaultValue);

// The file functions: thin wrappers that read or replace the whole file.
int GetPrivateProfileInt(QStringView section, QStringView key, int defaultValue, const QString& path);
// The value, or defaultValue when the key or the file is missing, cut to bufferChars - 1 characters
// as the caller's buffer of bufferChars characters would hold it.
QString GetPrivateProfileString(QStringView section, QStringView key, const QString& defaultValue,
                                int bufferChars, const QString& path);
// Creates the file, section or key as needed. The new file is written beside the old one and then
// renamed over it, so that a crash leaves either file whole. false when the existing file cannot be
// read (it is then left alone) or the new one cannot be written.
bool WritePrivateProfileString(QStringView section, QStringView key, QStringView value, const QString& path);
