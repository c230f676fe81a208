#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// The owner and group of a file as it was opened (fstat); unknown when there was no file to look at.
// A settings file beside a firmware file is trusted from the firmware file's owner, and one that root
// creates is given to them.
struct FileOwner {
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);

    bool known() const { return uid != uid_t(-1); }
    static FileOwner of(const struct stat& status) { return FileOwner{status.st_uid, status.st_gid}; }
};
