#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include <sys/types.h>

// What the password database says of an account.
struct UserAccount {
    QByteArray name;
    gid_t gid = gid_t(-1);  // its primary group
    QByteArray home;
};

// The account of uid; nullopt when it has none.
std::optional<UserAccount> LookUpAccount(uid_t uid);

// The home that the password database gives uid; empty when there is none.
QByteArray AccountHome(uid_t uid);

// Tests stand in for the home that AccountHome gives, so that nothing is made in the real one; an
// empty path restores it.
void SetAccountHomeOverride(const QString& folder);

// Who a group holds, as the password and group databases say.
struct GroupMembers {
    std::vector<uid_t> primaryOf;  // the accounts whose primary group it is
    QByteArrayList listed;         // the names that the group's entry lists as its members
};

// The members of gid; nullopt when there is no such group, or when the password database is too
// large to be read through (more than a few hundred thousand accounts).
std::optional<GroupMembers> LookUpGroupMembers(gid_t gid);

// The accounts that gid holds: those whose primary group it is and those it lists by name (a name
// without an account left out). nullopt when LookUpGroupMembers gives none.
std::optional<std::vector<uid_t>> GroupMemberIds(gid_t gid);

// true when gid holds uid and no one else (a user-private group): the group exists, every account
// whose primary group it is is uid's, and it lists no member or only uid's name. A group without
// any member (no account's primary group, uid's included, and no name listed) is no one's.
bool GroupOfUserAlone(gid_t gid, uid_t uid);

// Tests stand in for the databases' members of a group, since they may not change /etc/group; a
// null function restores them.
void SetGroupMembersOverride(std::function<std::optional<GroupMembers>(gid_t)> lookUp);
