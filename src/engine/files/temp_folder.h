#pragma once

#include "guarded_path.h"
#include "user_account.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

// The user's temporary folder, where the skin archive is written and unpacked.
//
// It is a folder of this user alone, never a name in a shared folder that another user could take
// first: kv-isp/ in the cache home of the user the tool runs as (the effective one). The cache home is the first of these that is a folder
// of this user's: $XDG_CACHE_HOME when it is an absolute path (made, mode 0700, when it is missing
// and the folder it goes in is this user's); .cache in $HOME when $HOME is this user's; .cache in the
// home that the password database gives. Such a .cache is made (0700) when missing, in a home of
// this user's. Each is walked as every other path (guarded_path.h), so the user's own links and
// root's are followed, and the folder reached is checked on its descriptor. A sticky folder that
// others may write (as /tmp) is never a cache home: others could take the name kv-isp in it.
// `sudo -E` and `su` keep the caller's variables: root then uses its own folder and leaves the
// caller's home alone. No folder is ever made inside another user's folder.
//
// kv-isp is created with mode 0700 and used only while it is a real folder (not a symbolic link)
// owned by this user; when others may write it (a umask, a chmod), it is put back to 0700 on its
// descriptor. Who may write its parent does not matter: the checks run on the descriptor that is
// handed out, and everything below is reached through it, so nothing can be swapped in between.
// Its path ends with '/', like the path GetTempPath gives.
//
// When no such folder can be had (a cache home of another user's, a full disk, no home), the
// process may use a folder of its own instead: made fresh with mode 0700 in $TMPDIR or /tmp (in a
// folder of this user's or a sticky one that everyone may write), the same for every later call,
// and removed with all it holds when the process exits (only by the process that made it).
// With TempFallback::Make it is made when it is not there yet; with IfMade it is given only when an
// earlier call made it, so that a window that only reads the skin does not make an empty one.
// *why says why the cache home gave no folder, also when the process's folder is given instead;
// the folder is not open when there is none at all.
enum class TempFallback { IfMade, Make };
OpenedFolder GetTempPath(QString* why = nullptr, TempFallback fallback = TempFallback::IfMade);

// Tests point the temporary folder at a folder of their own (the same checks apply to it); an empty
// path restores the user's folder.
void SetTempPathOverride(const QString& folder);
// Removes the process's own folder now, as at exit, so that a test can see it go; a later call with
// TempFallback::Make makes a new one.
void RemoveProcessTempFolder();
// Tests stand in for the home that the password database gives with SetAccountHomeOverride
// (user_account.h).

// Files below an opened folder (`base`, e.g. the temporary folder), reached without following
// symbolic links: every name of `names` must be a plain folder (all but the last) or a plain file
// (the last); a link, a device or a pipe at any step makes the call fail. Names are single path
// components: empty names, ".", ".." and names holding '/' are refused.

// Creates the folders of `names` below base as needed (mode 0700).
bool MakeFoldersBelow(const OpenedFolder& base, const QStringList& names, QString* why = nullptr);
// Creates the folders before the last name as needed (a folder that another process makes at the
// same time is taken as it is) and writes `data` as the last name, mode 0600: under a free hidden
// name beside it first, renamed over whatever held the name only once it is whole. So a reader
// sees the old file or the new one, never a part; a failed write leaves the old one and removes
// the hidden one. A link in the name's place is replaced, not written through; a folder there
// makes the write fail.
bool WriteFileBelow(const OpenedFolder& base, const QStringList& names, QByteArrayView data, QString* why = nullptr);
// The bytes of the file; nullopt when it is missing, not a plain file, or larger than maxBytes. A
// file that another process replaces meanwhile (WriteFileBelow) is read as the one that took its name.
// With ignoreCase a name that does not exist as written matches the entry of its folder that equals
// it with ASCII letters folded, the first in byte order (guarded_path.h).
std::optional<QByteArray> ReadFileBelow(const OpenedFolder& base, const QStringList& names, qint64 maxBytes,
                                        bool ignoreCase = false, QString* why = nullptr);
