/*
 * Reads an object's access ACL into plain entries. A size probe of the ACL attribute comes first:
 * when the attribute is absent or unsupported, three entries are built from the mode bits.
 * Otherwise libacl reads the ACL through the descriptor, or through the /proc path for O_PATH
 * descriptors. AclMask then picks the mask entry out of the result.
 */
#include "access_acl.h"

#include <QByteArray>

#include <cerrno>

#include <sys/xattr.h>
#include <acl/libacl.h>

std::optional<std::vector<AclEntry>> AccessAclOf(int fd, const struct stat& st, bool pathFd)
{
    // An O_PATH descriptor's attributes are read through its /proc entry.
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    // Most objects have none: one question settles it, before libacl would stat it again.
    constexpr const char* kAccessAcl = "system.posix_acl_access";
    ssize_t size = pathFd ? -1 : ::fgetxattr(fd, kAccessAcl, nullptr, 0);
    // fgetxattr fails with EBADF on an O_PATH descriptor, so that failure also switches to the
    // /proc path.
    pathFd = pathFd || (size < 0 && errno == EBADF);
    if (pathFd)
        size = ::getxattr(proc.constData(), kAccessAcl, nullptr, 0);
    if (size < 0 && (errno == ENODATA || errno == ENOTSUP)) {
        // Example: mode 0750 gives owner 7, group 5 and other 0, each shifted into the other-bits
        // range.
        const auto bits = [&st](int shift) { return mode_t((st.st_mode >> shift) & S_IRWXO); };
        return std::vector<AclEntry>{{ACL_USER_OBJ, id_t(-1), bits(6)}, {ACL_GROUP_OBJ, id_t(-1), bits(3)},
                                     {ACL_OTHER, id_t(-1), bits(0)}};
    }
    acl_t acl = pathFd ? ::acl_get_file(proc.constData(), ACL_TYPE_ACCESS) : ::acl_get_fd(fd);
    if (!acl)
        return std::nullopt;
    std::vector<AclEntry> entries;
    // The loop stops at the first entry whose tag, permset or qualifier cannot be read, and the
    // whole result becomes nullopt.
    bool read = true;
    acl_entry_t entry;
    int got = ::acl_get_entry(acl, ACL_FIRST_ENTRY, &entry);
    for (; read && got == 1; got = ::acl_get_entry(acl, ACL_NEXT_ENTRY, &entry)) {
        AclEntry e{ACL_UNDEFINED_TAG, id_t(-1), 0};
        acl_permset_t permset;
        read = ::acl_get_tag_type(entry, &e.tag) == 0 && ::acl_get_permset(entry, &permset) == 0;
        if (read && (e.tag == ACL_USER || e.tag == ACL_GROUP)) {
            void* qualifier = ::acl_get_qualifier(entry);
            read = qualifier != nullptr;
            if (read) {
                e.id = e.tag == ACL_USER ? id_t(*static_cast<uid_t*>(qualifier)) : id_t(*static_cast<gid_t*>(qualifier));
                ::acl_free(qualifier);
            }
        }
        if (read) {
            // Example: an r-x permset becomes S_IROTH | S_IXOTH, which is 5.
            e.perms = (::acl_get_perm(permset, ACL_READ) == 1 ? S_IROTH : 0)
                      | (::acl_get_perm(permset, ACL_WRITE) == 1 ? S_IWOTH : 0)
                      | (::acl_get_perm(permset, ACL_EXECUTE) == 1 ? S_IXOTH : 0);
            entries.push_back(e);
        }
    }
    ::acl_free(acl);
    // got < 0 is an error from acl_get_entry while walking the list.
    if (!read || got < 0)
        return std::nullopt;
    return entries;
}

mode_t AclMask(const std::vector<AclEntry>& acl)
{
    // Without a mask entry nothing is masked, as in an ACL made of mode bits.
    mode_t mask = S_IRWXO;
    for (const AclEntry& e : acl) {
        if (e.tag == ACL_MASK)
            mask = e.perms;
    }
    return mask;
}
