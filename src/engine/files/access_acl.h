#pragma once

#include <optional>
#include <vector>

#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/types.h>

// Who besides its owner may use a file or folder: its access ACL as the system keeps it, read through
// libacl, so that named users and groups and the mask count as the kernel counts them.

// One entry of an access ACL; perms as the other bits of a mode (S_IROTH, S_IWOTH, S_IXOTH).
struct AclEntry {
    acl_tag_t tag;
    id_t id;  // of a named user or group
    mode_t perms;
};

// The access ACL of the object open on fd, any kind of descriptor (pathFd: known to be O_PATH), st
// its fstat; one made of the mode bits when it has none or its file system keeps none. nullopt when
// it cannot be read.
std::optional<std::vector<AclEntry>> AccessAclOf(int fd, const struct stat& st, bool pathFd = false);

// The mask of an ACL's named and group entries: its mask entry, or all bits when it has none.
mode_t AclMask(const std::vector<AclEntry>& acl);
