#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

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
