#pragma once

#include "guarded_path.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

// The user's temporary folder, where the skin archive is written and unpacked.
//
// It is a folder of this user alone, never a shared /tmp path: kv-isp/ in the cache folder of the
// user the tool runs as (the effective one). That is $XDG_CACHE_HOME when it is an absolute path to
// a folder of this user's; else .cache in $HOME when $HOME is this user's (made when missing); else
// .cache in the home that the password database gives. `sudo -E` and `su` keep the caller's
// variables: root then uses its own folder and leaves the caller's home alone. No folder is ever
// made inside another user's folder.
//
// kv-isp is created with mode 0700 and used only while it is a real folder (not a symbolic link),
// owned by this user, that no one else may write; otherwise there is no temporary folder and the
// callers go without a skin. Who may write its parent does not matter: the checks run on the
// descriptor that is handed out, and everything below is reached through it, so nothing can be
// swapped in between. Its path ends with '/', like the path GetTempPath gives; the folder is not
// open when no safe one could be had (the reason in *why).
OpenedFolder GetTempPath(QString* why = nullptr);

// Tests point the temporary folder at a folder of their own (the same checks apply to it); an empty
// path restores the user's folder.
void SetTempPathOverride(const QString& folder);
// Tests stand in for the home that the password database gives, so that nothing is made in the
// real one; an empty path restores it.
void SetAccountHomeOverride(const QString& folder);

// Files below an opened folder (`base`, e.g. the temporary folder), reached without following
// symbolic links: every name of `names` must be a plain folder (all but the last) or a plain file
// (the last); a link, a device or a pipe at any step makes the call fail. Names are single path
// components: empty names, ".", ".." and names holding '/' are refused.

// Creates the folders of `names` below base as needed (mode 0700).
bool MakeFoldersBelow(const OpenedFolder& base, const QStringList& names, QString* why = nullptr);
// Creates the folders before the last name as needed and writes `data` as the last name (created
// with mode 0600, or an existing file replaced).
bool WriteFileBelow(const OpenedFolder& base, const QStringList& names, QByteArrayView data, QString* why = nullptr);
// The bytes of the file; nullopt when it is missing, not a plain file, or larger than maxBytes.
// With ignoreCase a name that does not exist as written matches the entry of its folder that equals
// it with ASCII letters folded, the first in byte order (guarded_path.h).
std::optional<QByteArray> ReadFileBelow(const OpenedFolder& base, const QStringList& names, qint64 maxBytes,
                                        bool ignoreCase = false, QString* why = nullptr);
