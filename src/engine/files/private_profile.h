#pragma once

#include "file_owner.h"
#include "file_rewrite.h"
#include "int_text.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

// An INI file held in memory. Sections and keys are matched by name with ASCII case folding and
// without the blanks around them (space, tab, CR, VT, FF), the first match winning: only ASCII
// bytes decide which line a name matches, so a rewrite that changes how the file's other bytes
// decode never moves a later read to another line. Values lose the same blanks around them and one
// pair of enclosing quotes; lines starting with ';' are comments. A change rewrites only the line it
// concerns; every other line, its line end and the file's encoding (UTF-8, 8-bit, or UTF-16
// little-endian with a byte-order mark) are kept byte for byte.
class PrivateProfile {
public:
    enum class Encoding { Utf8, Utf8Bom, Latin1, Utf16Le };

    enum class FileRead { Read, Missing, TooLarge, Unreadable };

    // Never fails: any bytes give a profile, unreadable lines are simply not entries. The encoding
    // is decided once for the whole file: a byte-order mark, else UTF-8 when every byte is valid
    // UTF-8, else 8-bit.
    static PrivateProfile fromBytes(QByteArrayView bytes);
    // Reads the file whole (file_rewrite.h); an empty profile when it is missing, cannot be read, is
    // not to be used (another user's in a shared sticky folder; belongsTo: the owner of the file the
    // settings belong to) or is larger than kMaxFileBytes (a settings file is small: a larger one is
    // refused rather than held whole). *why says why it could not be read.
    static PrivateProfile fromFile(const QString& path, FileRead* read = nullptr, QString* why = nullptr,
                                   const FileOwner& belongsTo = FileOwner());
    // The same through file, read under its lock, which can then give that very file new content.
    static PrivateProfile fromFile(RewritableFile& file, const QString& path, FileRead* read = nullptr,
                                   QString* why = nullptr);
    static constexpr int64_t kMaxFileBytes = 1024 * 1024;

    QByteArray toBytes() const;

    Encoding encoding() const { return m_encoding; }
    // Whether a section of that name is there, matched as value() matches it.
    bool hasSection(QStringView section) const { return findSection(section) >= 0; }
    // The value of the key in the first section of that name; nullopt when there is none.
    std::optional<QString> value(QStringView section, QStringView key) const;
    // The value (defaultValue when there is none) as a caller's buffer of bufferChars characters,
    // terminator included, holds it: a NUL ends it, and it is cut to bufferChars - 1 characters.
    QString text(QStringView section, QStringView key, const QString& defaultValue, int bufferChars) const;
    // Replaces the key's line, or adds the key at the end of its section, or adds the section at the
    // end of the file. false, and nothing changed, when a text holds a line break (it would add lines)
    // or the section name holds ']' or the key name holds '=' or starts with '[' or ';'.
    bool setValue(QStringView section, QStringView key, QStringView value);

private:
    struct Line {
        QString text;
        QString end;  // "\r\n", "\n", or empty for a last line without one
        // The text's bytes as read, written back as they were: decoding may not be undone (bytes
        // that are not UTF-8 in a file with a UTF-8 byte-order mark). None once changed.
        std::optional<QByteArray> bytes = std::nullopt;
    };
    qsizetype findSection(QStringView section) const;  // index of its header line, -1 when absent
    qsizetype sectionEnd(qsizetype header) const;      // index of the next header, or the line count
    QString newLineEnd() const;
    static PrivateProfile fromRead(const RewritableFile& file, bool ok, FileRead* read);

    QByteArray encode(const QString& text) const;

    QList<Line> m_lines;
    QByteArray m_oddByte;  // the last byte of a UTF-16 file of odd length, kept at its end
    Encoding m_encoding = Encoding::Utf8;
};

// An integer value: its leading decimal digits, or hexadecimal digits after "0x", with an optional
// sign ("0x" without a hex digit reads as 0). A number outside the 32-bit int range is OutOfRange,
// never wrapped. *value is set only for Fits.
IntTextRead ProfileIntRead(QStringView text, int* value);
// The same, defaultValue when the value starts with no digit or is out of range.
int ProfileIntFromText(QStringView text, int defaultValue);

// The file functions: thin wrappers that read or rewrite the whole file. A file larger than
// PrivateProfile::kMaxFileBytes reads as missing and is not written.
int GetPrivateProfileInt(QStringView section, QStringView key, int defaultValue, const QString& path);
// The value, or defaultValue when the key or the file is missing, cut to bufferChars - 1 characters
// as the caller's buffer of bufferChars characters would hold it.
QString GetPrivateProfileString(QStringView section, QStringView key, const QString& defaultValue,
                                int bufferChars, const QString& path);
// Creates the file, section or key as needed, through RewritableFile (file_rewrite.h): the file stays
// its owner's, with its mode, access rules and links; a new one made by root is belongsTo's. false
// when the existing file cannot be read or is not to be used (it is then left alone), or cannot be
// written; *why says why.
bool WritePrivateProfileString(QStringView section, QStringView key, QStringView value, const QString& path,
                               QString* why = nullptr, const FileOwner& belongsTo = FileOwner());
