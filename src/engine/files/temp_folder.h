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
// first: kv-isp/ in the cache home of the user the tool runs as (the effective one). The cache home
// is the first of these that the user controls (own_folder.h: the user's own, writable by no one
// else unless its group holds the user alone, no sticky folder that others may write):
// $XDG_CACHE_HOME when it is an absolute path (made, mode 0700, when it is missing and the folder
// it goes in is the user's by the same rule); .cache in $HOME when the user controls $HOME; .cache
// in the home that the password database gives. Such a .cache is made (0700) when missing, in a
// home of this user's. Each is walked as every other path (guarded_path.h), so the user's own links
// and root's are followed, and the folder reached is judged on its descriptor. `sudo -E` and `su`
// keep the caller's variables: root then uses its own folder and leaves the caller's home alone.
//
// kv-isp is created with mode 0700 and used only while it is a real folder (not a symbolic link)
// owned by this user; when others may write it (a umask, a chmod), it is put back to 0700 on its
// descriptor. It holds only what the tool made there: folders that the user controls (put back to
// 0700) and plain files of one link that no one else may write. Anything else below it (another
// user's, one that others may write, a link, a FIFO, a socket, a device) is removed before the
// folder is handed out, so it is never read or written into; when that cannot be done, or the
// folder holds more than a few thousand names or folders deeper than the skin's, kv-isp is not
// used. The walk never follows a link. Its path ends with '/', like the path GetTempPath gives.
//
// When no such folder can be had (a cache home of another user's, a full disk, no home, something
// below kv-isp that cannot be removed), the process may use a folder of its own instead: made fresh
// with mode 0700 in $TMPDIR or /tmp (in a folder that the user controls, or a sticky one of root's
// or the user's that everyone may write), under the name kv-isp-<16 hex digits>. It holds a lock
// while the process lives, is removed with all it holds when the process exits (only by the
// process that made it), and otherwise by the next start (RemoveEndedProcessTempFolders). Once the
// process has such a folder, every later call gives it, never kv-isp.
// With TempFallback::Make it is made when it is not there yet; with IfMade it is given only when an
// earlier call made it, so that a window that only reads the skin does not make an empty one.
// *why says why the cache home gave no folder, also when the process's folder is given instead;
// the folder is not open when there is none at all.
enum class TempFallback { IfMade, Make };
OpenedFolder GetTempPath(QString* why = nullptr, TempFallback fallback = TempFallback::IfMade);

// From now on the process keeps to a folder of its own, made now when it has none, and every later
// GetTempPath gives it, never kv-isp: after a write into kv-isp failed, what is left there is a mix
// that is never read back. `reason` is what later calls of GetTempPath give as *why (empty: none).
// *why says why no folder could be made; GetTempPath then gives none.
OpenedFolder UseProcessTempFolder(const QString& reason, QString* why = nullptr);

// Removes the folders of this user's processes that have ended, however they ended (a signal
// included): each kv-isp-<16 hex digits> in $TMPDIR and /tmp that is a folder the user controls,
// not a link, and whose lock can be had. Bounded: it reads a limited number of names in each.
// Call it at start-up.
void RemoveEndedProcessTempFolders();

// Tests point the temporary folder at a folder of their own (the same checks apply to it); an empty
// path restores the user's folder.
void SetTempPathOverride(const QString& folder);
// Removes the process's own folder now, as at exit, so that a test can see it go; later calls use
// kv-isp again, and one with TempFallback::Make makes a new folder when that gives none.
void RemoveProcessTempFolder();
// Tests stand in for the home that the password database gives with SetAccountHomeOverride, and
// for a group's members with SetGroupMembersOverride (user_account.h).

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
