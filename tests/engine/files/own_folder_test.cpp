// The one rule for a folder that the user controls, judged on a folder's status with the group
// database stood in for: tests may not add groups to the machine's.
#include "own_folder.h"
#include "user_account.h"

#include <gtest/gtest.h>

#include <optional>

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

}  // namespace
