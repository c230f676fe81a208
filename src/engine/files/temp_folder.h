#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

// The user's temporary folder, where the skin archive is written and unpacked.
//
// It is a folder of this user alone, never a shared /tmp path: $XDG_CACHE_HOME/kv-isp/, or
// ~/.cache/kv-isp/ when that variable is unset or not absolute. It is created with mode 0700 and
// used only while it is a real folder (not a symbolic link), owned by this user, that no one else
// may write; otherwise there is no temporary folder and the callers go without a skin.
//
// The result ends with '/', like the path GetTempPath gives; empty when no safe folder could be
// had (the reason in *why).
QString GetTempPath(QString* why = nullptr);

// Tests point the temporary folder at a folder of their own (the same checks apply to it); an
// empty path restores the user's folder.
void SetTempPathOverride(const QString& folder);

// Files below a folder that the caller trusts (`base`, e.g. the temporary folder), reached without
// following symbolic links: every name of `names` must be a plain folder (all but the last) or a
// plain file (the last); a link, a device or a pipe at any step makes the call fail. Names are
// single path components: empty names, ".", ".." and names holding '/' are refused.

// Creates the folders of `names` below base as needed (mode 0700).
bool MakeFoldersBelow(const QString& base, const QStringList& names, QString* why = nullptr);
// Creates the folders before the last name as needed and writes `data` as the last name (created
// with mode 0600, or an existing file replaced in place).
bool WriteFileBelow(const QString& base, const QStringList& names, QByteArrayView data, QString* why = nullptr);
// The bytes of the file; nullopt when it is missing, not a plain file, or larger than maxBytes.
// With ignoreCase a name that does not exist as written matches the first entry of its folder
// (in the folder's listing order) that equals it without regard to letter case.
std::optional<QByteArray> ReadFileBelow(const QString& base, const QStringList& names, qint64 maxBytes,
                                        bool ignoreCase = false, QString* why = nullptr);
