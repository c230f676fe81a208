// The one rule for a folder that the user controls, judged on a folder's status with the group
// database stood in for: tests may not add groups to the machine's.
#include "fd.h"
#include "own_folder.h"
#include "user_account.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kUser = 1000;
constexpr uid_t kOther = 1001;

struct stat Status(mode_t type, mode_t mode, uid_t owner, gid_t group)
{
    struct stat st {};
    st.st_mode = type | mode;
    st.st_uid = owner;
    st.st_gid = group;
    return st;
}

TEST(OwnFolder, OwnerModeStickyAndTheGroupsMembers)
{
    const std::optional<UserAccount> me = LookUpAccount(::geteuid());
    if (!me)
        GTEST_SKIP() << "the test's user has no account to be listed by name";
    const uid_t user = ::geteuid();
    const uid_t other = user == kOther ? kUser : kOther;
    const GroupMembers userPrivate{{user}, {}};
    struct Case {
        const char* what;
        struct stat st;
        std::optional<GroupMembers> group;  // of the folder; nullopt: no such group
        FolderTrust trust;
    };
    const gid_t group = me->gid + 1;  // not the user's primary group
    const auto own = [user, group](mode_t mode) { return Status(S_IFDIR, mode, user, group); };
    const auto ofUsersGroup = [&](mode_t mode) { return Status(S_IFDIR, mode, user, me->gid); };
    const Case cases[] = {
        {"private", own(0700), std::nullopt, FolderTrust::Own},
        {"others may read", own(0755), std::nullopt, FolderTrust::Own},
        {"another user's", Status(S_IFDIR, 0700, other, group), userPrivate, FolderTrust::AnotherOwner},
        {"the world may write", own(0777), userPrivate, FolderTrust::OthersMayWrite},
        {"the world may write, not the group", own(0757), userPrivate, FolderTrust::OthersMayWrite},
        {"a user-private group may write (umask 002)", own(0775), userPrivate, FolderTrust::Own},
        {"the group lists the user alone", own(0770), GroupMembers{{user}, {me->name}}, FolderTrust::Own},
        {"the group is only listed, the user's", own(0770), GroupMembers{{}, {me->name}}, FolderTrust::Own},
        {"a shared group: another member listed", own(0770), GroupMembers{{user}, {me->name, "alice"}},
         FolderTrust::OthersMayWrite},
        {"a shared group: another account's primary", own(0770), GroupMembers{{user, other}, {}},
         FolderTrust::OthersMayWrite},
        {"a group without members", own(0770), GroupMembers{}, FolderTrust::OthersMayWrite},
        {"the user's primary group, its accounts not listed by the directory", ofUsersGroup(0770), GroupMembers{},
         FolderTrust::Own},
        {"no such group", own(0770), std::nullopt, FolderTrust::OthersMayWrite},
        {"sticky, the user's alone", own(01700), std::nullopt, FolderTrust::Own},
        {"sticky, as /tmp", own(01777), userPrivate, FolderTrust::SharedSticky},
        {"sticky, a user-private group may write", own(01770), userPrivate, FolderTrust::SharedSticky},
        {"a plain file", Status(S_IFREG, 0600, user, group), std::nullopt, FolderTrust::NotAFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetGroupMembersOverride([&c](gid_t) { return c.group; });
        EXPECT_EQ(JudgeFolder(c.st, user), c.trust);
        QString why;
        EXPECT_EQ(UserControlsFolder(c.st, user, QStringLiteral("/x"), &why), c.trust == FolderTrust::Own);
        EXPECT_EQ(why.isEmpty(), c.trust == FolderTrust::Own) << why.toStdString();
    }
    SetGroupMembersOverride(nullptr);
}

// With an access ACL the group bits are its mask: a named user or group that may write under it is
// someone else, even where the owning group is the user's alone.
TEST(OwnFolder, AnAclThatLetsAnotherUserWriteIsNotTheUsers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const uid_t user = ::geteuid();
    const struct {
        const char* acl;  // beside u::rwx,g::rwx,o::---
        FolderTrust trust;
    } cases[] = {
        {"", FolderTrust::Own},
        {"u:65534:rwx,m::rwx", FolderTrust::OthersMayWrite},
        {"u:65534:r-x,m::rwx", FolderTrust::Own},
        {"u:65534:rwx,m::r-x", FolderTrust::Own},  // the mask takes write away
        {"g:65534:rwx,m::rwx", FolderTrust::OthersMayWrite},
    };
    SetGroupMembersOverride([user](gid_t group) {
        return group == 65534 ? std::optional<GroupMembers>(GroupMembers{{65534}, {}})
                              : std::optional<GroupMembers>(GroupMembers{{user}, {}});
    });
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.acl);
        const QString folder = dir.filePath(QString::number(made++));
        ASSERT_TRUE(QDir().mkdir(folder));
        const QByteArray name = QFile::encodeName(folder);
        ASSERT_EQ(::chmod(name.constData(), 0770), 0);
        if (*c.acl) {
            const acl_t acl = ::acl_from_text((QByteArray("u::rwx,g::rwx,o::---,") + c.acl).constData());
            ASSERT_NE(acl, nullptr);
            const bool set = ::acl_set_file(name.constData(), ACL_TYPE_ACCESS, acl) == 0;
            ::acl_free(acl);
            if (!set && (errno == ENOTSUP || errno == EOPNOTSUPP))
                GTEST_SKIP() << "the file system keeps no ACL";
            ASSERT_TRUE(set);
        }
        const Fd fd(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        ASSERT_TRUE(fd.valid() && ::fstat(fd.get(), &st) == 0);
        EXPECT_EQ(JudgeFolder(st, user, fd.get()), c.trust);
        EXPECT_EQ(UserControlsPath(name, user, PathEnd::OwnFolder), c.trust == FolderTrust::Own);
        EXPECT_EQ(UserControlsPath(name + "/missing", user, PathEnd::OwnFolderOrMissing), c.trust == FolderTrust::Own);
    }
    SetGroupMembersOverride(nullptr);
}

}  // namespace

// A path handed on by name is the user's only when every step of it is: its links the user's or
// root's, each folder on the way that others may write a sticky one of the user's or root's with the
// user's or root's entry in it, and the folder it ends in the user's.
TEST(OwnFolder, APathHandedOnByNameIsTheUsersOnlyWhenEveryStepIs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other users";
    constexpr uid_t kJudged = 65534;  // the user whose path it is
    constexpr uid_t kHer = 65533;     // another user, without an account
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray top = QFile::encodeName(dir.path());
    const auto folder = [&](const char* name, uid_t owner, mode_t mode) {
        const QByteArray path = top + '/' + name;
        ASSERT_TRUE(::mkdir(path.constData(), 0700) == 0 && ::chown(path.constData(), owner, owner) == 0
                    && ::chmod(path.constData(), mode) == 0);
    };
    const auto link = [&](const char* name, const QByteArray& target, uid_t owner) {
        const QByteArray path = top + '/' + name;
        ASSERT_TRUE(::symlink(target.constData(), path.constData()) == 0 && ::lchown(path.constData(), owner, owner) == 0);
    };
    folder("own", kJudged, 0700);
    folder("root", 0, 0755);
    folder("hers", kHer, 0755);
    folder("open", 0, 0777);
    folder("sticky", 0, 01777);
    folder("sticky/own", kJudged, 0700);
    folder("sticky/hers", kHer, 0755);
    folder("her-sticky", kHer, 01777);
    link("own-link", top + "/own", kJudged);
    link("root-link", top + "/own", 0);
    link("her-link", top + "/own", kHer);
    link("root/link", top + "/own", 0);
    link("hers/root-link", top + "/own", 0);
    link("open/root-link", top + "/own", 0);
    link("sticky/own-link", top + "/own", kJudged);
    link("sticky/root-link", top + "/own", 0);
    link("sticky/her-link", top + "/own", kHer);
    link("her-sticky/root-link", top + "/own", 0);
    link("relative-link", "own", kJudged);
    link("own-link-to-her-link", top + "/her-link", kJudged);

    constexpr PathEnd kOwn = PathEnd::OwnFolder, kMissing = PathEnd::OwnFolderOrMissing, kTemp = PathEnd::TemporaryFolders;
    const struct {
        const char* path;
        PathEnd end;
        bool users;
    } cases[] = {
        {"own", kOwn, true},
        {"own-link", kOwn, true},
        {"root-link", kOwn, true},
        {"relative-link", kOwn, true},
        {"her-link", kOwn, false},
        {"own-link-to-her-link", kOwn, false},
        {"root/link", kOwn, true},
        {"hers/root-link", kOwn, false},       // her folder: she may replace the link
        {"open/root-link", kOwn, false},       // anyone may replace it
        {"sticky/own-link", kOwn, true},
        {"sticky/root-link", kOwn, true},
        {"sticky/her-link", kOwn, false},
        {"sticky/own", kOwn, true},
        {"sticky/hers", kOwn, false},
        {"her-sticky/root-link", kOwn, false}, // the owner of a sticky folder may rename what is in it
        {"own/missing", kMissing, true},
        {"own-link/missing/deeper", kMissing, true},
        {"own/missing", kOwn, false},
        {"her-link/missing", kMissing, false},
        {"sticky/missing", kMissing, false},
        {"root/missing", kMissing, false},
        {"own/missing/../x", kMissing, false},
        {"sticky", kTemp, true},
        {"sticky", kOwn, false},
        {"own", kTemp, true},
        {"her-sticky", kTemp, false},
        {"open", kTemp, false},
        {"her-link", kTemp, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(UserControlsPath(top + '/' + c.path, kJudged, c.end), c.users);
    }
}
