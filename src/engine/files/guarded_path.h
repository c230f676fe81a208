#pragma once

#include "fd.h"
#include "file_error.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include <sys/stat.h>

// Paths that come from outside: the firmware file the user picks, the INI file beside it, the
// temporary folder's parent. The tool may run as root on folders that other users can write, so a
// path is walked once, each folder opened relative to the one before, and everything after works on
// those descriptors, never on the name again.
//
// A symbolic link that the user running the tool owns, or root does (root can change any file
// anyway), is followed wherever it leads. Another user's link is followed by one of two rules,
// each judged on the descriptors that are opened, a folder on the way as the walk opens it, the
// last object by whoever opens it (InputFile, OpenFolder), and each link of a chain by its own owner:
// - LinkRule::Read, for what is only read: as far as the link's owner may go. Every folder the walk
//   opens after the link must be searchable, and the last object readable (a folder: readable and
//   searchable), by that user, as the kernel judges it from the object's access ACL (acl(5), read
//   through libacl; an object without one has its mode bits as one): the owner entry when it is
//   theirs, else a named entry for them under the mask, else the owning group's and named groups'
//   entries that one of their groups (from the password and group databases) matches, under the
//   mask, any of which may grant it, else the other entry. An ACL that cannot be read lets through
//   only its owner. So a teammate's `latest -> v2` works for the whole team, under sudo too, and
//   root never reads through a link what the link's owner could not read.
// - LinkRule::Write, for a place that may be written or created in: only to what that user owns.
//   What the target finally resolves to (for /data/fw the folder fw, whoever owns /data) must belong
//   to the link's owner, and the owners of a chain must agree.
// Under either rule another user's link that leads nowhere is refused, so nothing is ever created
// through it, and another user cannot point the tool at what they could not use themselves.
//
// Every lookup is bounded (WalkBudget), whatever the folders and links it meets hold.

enum class LinkRule { Write, Read };

// How far one lookup may go: the links it follows and the names it steps through or looks at, in
// all. A call given no budget is a lookup of its own. A search that makes several calls shares one
// budget among them, so that nothing it meets multiplies its allowance; the INI beside a firmware
// file, for one, is found as
//     WalkBudget budget;
//     OpenedFolder folder = OpenFolder(dir, &why, LinkRule::Read, &budget);
//     std::vector<QByteArray> names = NamesIgnoringCase(folder.fd.get(), name, S_IFREG, true, &budget, &why);
//     if (budget.error()) ... refused: why says which bound
// Past either bound a call refuses, whatever else it would have answered, with ELOOP (as the
// kernel: "Too many levels of symbolic links") or kTooManyNames, and every later call on the same
// budget refuses too: a caller never takes a partial listing for the whole. Not copyable, so that
// a budget is never spent twice.
class WalkBudget {
public:
    // The kernel's own limit for one path.
    static constexpr int kMaxLinks = 40;
    // Each path component stepped and each folder entry looked at counts one. A lookup's steps are
    // bounded by its links too: 40 links of at most 4 KiB put at most about 82,000 components in
    // front of the path given, at a few system calls each (2 to 5 us, the more where another user's
    // access to a folder is judged), well under a second. Entries cost far less, read in batches, so
    // this bound is set by listings: a firmware folder of up to about 100,000 files, listed twice by
    // one lookup, with a deep path through a few links, stays within it.
    static constexpr int64_t kMaxNames = 200000;

    WalkBudget() = default;
    ~WalkBudget();
    WalkBudget(const WalkBudget&) = delete;
    WalkBudget& operator=(const WalkBudget&) = delete;

    // Spends one link or one name; false past the bound (and from then on).
    bool spendLink() { return spend(m_links, kMaxLinks, ELOOP); }
    bool spendName() { return spend(m_names, kMaxNames, kTooManyNames); }
    // 0 while within the bounds, else ELOOP (links) or kTooManyNames (names).
    int error() const { return m_error; }
    int linksWalked() const { return int(m_links); }
    int64_t namesWalked() const { return m_names; }

private:
    bool spend(int64_t& spent, int64_t most, int error);

    int64_t m_links = 0;
    int64_t m_names = 0;
    int m_error = 0;
};

// What the lookups of the calling thread walked since ResetWalkTally, each counted when its budget
// ends: for tests that make sure an operation stays within its lookups' bounds.
struct WalkTally {
    int64_t lookups = 0;
    int64_t links = 0;
    int64_t names = 0;
    int mostLinks = 0;      // in one lookup
    int64_t mostNames = 0;  // in one lookup
};
WalkTally WalkTallySoFar();
void ResetWalkTally();

// Another user's link that a walk followed.
struct ForeignLink {
    uid_t owner;
    QString path;      // the link, for messages
    bool leadsToName;  // what it resolves to is the place's name itself, not a folder on the way
};

// A folder reached by a walk, and one name in it.
struct PathPlace {
    Fd folder;       // opened with O_PATH; never a link
    QByteArray name; // one path component; it need not exist
    QString path;    // the path as given, for messages
    int error = 0;   // why the walk failed: errno or a reason of file_error.h
    LinkRule rule = LinkRule::Write;
    // Other users' links that what is opened at name must satisfy (LinksAllow): under the write
    // rule those that lead to name, under the read rule every one on the way.
    std::vector<ForeignLink> links;
};

enum class LastLink { Follow, Keep };

// The steps of a walk: path's components, empty ones and "." left out.
std::deque<QByteArray> PathComponents(const QByteArray& path);
// Where a walk starts: "/" for an absolute path, the working folder otherwise (O_PATH).
Fd OpenWalkStart(bool absolute);
// The target of the link that linkFd (O_PATH, not followed) is, so that its owner and its target
// are read from the same link. nullopt, errno set, when it cannot be read.
std::optional<QByteArray> ReadLinkAt(int linkFd);

// Walks path to the folder that holds its last component. With LastLink::Follow a last component
// that is a link is followed to its target's place too; with Keep the link itself is the place.
// false, *why naming the step, when a folder is missing or not a folder, or a link is refused (a
// folder on the way or a missing last component that another user's link may not lead to). What
// is opened at the place is checked by whoever opens it against place->links (LinksAllow).
// Write is the default: a place that a caller may create in must never be reached otherwise.
// Past a bound of budget (null: a fresh one), *why gives its reason.
bool WalkToPlace(const QString& path, PathPlace* place, QString* why = nullptr, LastLink last = LastLink::Follow,
                 LinkRule rule = LinkRule::Write, WalkBudget* budget = nullptr);

// A folder opened for reading, so that it can be listed and synced, with its path for messages.
struct OpenedFolder {
    Fd fd;
    QString path;
    bool isOpen() const { return fd.valid(); }
};

// The folder that path names, walked as above by the given rule; the folder opened is checked as the
// walk says.
OpenedFolder OpenFolder(const QString& path, QString* why = nullptr, LinkRule rule = LinkRule::Write,
                        WalkBudget* budget = nullptr);
// The folder (opened for reading) that an O_PATH descriptor names; invalid when it cannot be read.
Fd ReopenFolder(int pathFd);

// true when path names an existing file or folder, or a link that may not be followed, so that the
// reader that follows refuses it rather than passing it over, and when a walk runs out of its
// budget, for the same reason. false when a walk by either rule gets to the place and finds
// nothing there, or fails otherwise (a missing folder on the way).
bool PathFileExists(const QString& path, WalkBudget* budget = nullptr);

// true when what was opened at place (fd, any kind of descriptor, and st, its fstat) may be used as
// the other users' links that led there allow: under the write rule it belongs to their owner, under
// the read rule each owner may read it. A regular file of more than one link named in a folder that
// another user owns or may write (OtherWritersOf, own_folder.h) is a link of whoever could have
// given it that name there: each of them must be able to read it, and under the write rule to write
// it too (kLinked otherwise). A null st stands for nothing there, where a link may not lead either.
// Otherwise false, and *why names the first link that refuses it.
bool LinksAllow(const PathPlace& place, int fd, const struct stat* st, QString* why = nullptr);

// true when a link with this owner is followed wherever it leads: the running user's or root's.
bool MayFollowLink(const struct stat& link);

// true for a sticky folder that others may write, by group or by world (as /tmp): others may add
// names there but not replace the user's, and the kernel's protected_regular=2 counts a group's
// members as others too.
bool SharedStickyFolder(const struct stat& folder);

// The entry of a folder whose name equals name with ASCII letters folded, and that is of the wanted
// type (S_IFREG or S_IFDIR), a link counting as what it leads to when followLinks is set and the
// read rule above lets it be followed there (only a choice of name: opening it walks it again):
// name itself when it qualifies, otherwise the first such entry in byte order, so that the choice
// does not depend on the order the file system lists them in. nullopt when none qualifies, and
// when the lookup runs out of budget (every entry listed and every link walked counts): then
// budget->error() and *why say so.
std::optional<QByteArray> FindIgnoringCase(int folderFd, const QByteArray& name, mode_t type, bool followLinks,
                                           WalkBudget* budget = nullptr, QString* why = nullptr);
// Every entry that qualifies as above (name itself too, when it does), in byte order; empty when
// none does or the folder cannot be listed, and when the lookup runs out of budget, as above. For
// a choice that two such names must not decide.
std::vector<QByteArray> NamesIgnoringCase(int folderFd, const QByteArray& name, mode_t type, bool followLinks,
                                          WalkBudget* budget = nullptr, QString* why = nullptr);
