#pragma once

#include "guarded_path.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Unpacks a zip archive (stored or deflated entries) into a folder, keeping the folder paths the
// entries are stored under; folders are created as needed and existing files replaced.
//
// The archive is outside input: an entry name is a path below the target folder, '/' and '\' both
// separating its folders. A name that would leave the folder (absolute, a drive letter, a ".."
// step) is refused, and nothing is written through a symbolic link (temp_folder.h). Entries are
// read whole and checked against their declared size and CRC before their file is written; an entry or an archive
// that unpacks past the size limits below is refused, and so is an entry in any method other than
// stored or deflate, or with a name longer than kMaxNameBytes.
class Unzipper {
public:
    static constexpr qint64 kMaxEntryBytes = 64 * 1024 * 1024;
    static constexpr qint64 kMaxTotalBytes = 256 * 1024 * 1024;
    static constexpr int kMaxNameBytes = 1023;

    // Tests give smaller limits, so that refusals cost little to provoke.
    explicit Unzipper(qint64 maxEntryBytes = kMaxEntryBytes, qint64 maxTotalBytes = kMaxTotalBytes);
    ~Unzipper();
    Unzipper(const Unzipper&) = delete;
    Unzipper& operator=(const Unzipper&) = delete;

    // Takes the archive's bytes. false when they are not a zip archive.
    bool OpenZip(const QByteArray& archive);
    // Every entry into `under` below the opened folder `base`, everything below it reached without
    // following links. true when every entry was unpacked; a refused or broken entry is
    // skipped, the others are still written, and errors() tells which.
    bool UnzipTo(const OpenedFolder& base, const QStringList& under = {});
    void CloseZip();

    QStringList errors() const { return m_errors; }
    // true when the last UnzipTo failed to write a file or make a folder (a full disk, a quota, an
    // I/O error), not only refused an entry.
    bool writeFailed() const { return m_writeFailed; }

    // The folder names and file name of an entry name below the target folder; the last element is
    // empty for a folder entry (a name ending in a separator). nullopt when the name is refused.
    static std::optional<QStringList> EntryPath(const QString& name);

private:
    struct Archive;
    std::unique_ptr<Archive> m_archive;
    QStringList m_errors;
    bool m_writeFailed = false;
    qint64 m_maxEntryBytes;
    qint64 m_maxTotalBytes;
};
