#include "user_account.h"

#include <QFile>

#include <cerrno>
#include <mutex>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

std::mutex g_overrideMutex;
QByteArray g_homeOverride;
std::function<std::optional<GroupMembers>(gid_t)> g_groupOverride;

// The password database is read through one entry after another, with one cursor for the process.
std::mutex g_passwordWalkMutex;
// A directory that large is not read through: its groups count as shared.
constexpr int kMaxAccounts = 200000;
constexpr size_t kMaxEntryBuffer = size_t(1) << 20;

// Runs a lookup of the *_r kind, lookUp() giving its error, with `buffer` (first as large as
// sysconf's sizeName says) grown while it is too small, up to kMaxEntryBuffer. The entry found
// lives in buffer.
template <typename LookUp>
int lookUpWithRoom(std::vector<char>& buffer, int sizeName, LookUp lookUp)
{
    const long hint = ::sysconf(sizeName);
    buffer.resize(hint > 0 ? size_t(hint) : size_t(16384));
    int error = 0;
    while ((error = lookUp()) == ERANGE && buffer.size() < kMaxEntryBuffer)
        buffer.resize(buffer.size() * 2);
    return error;
}

}  // namespace

std::optional<UserAccount> LookUpAccount(uid_t uid)
{
    std::vector<char> buffer;
    passwd entry {};
    passwd* found = nullptr;
    const int error = lookUpWithRoom(buffer, _SC_GETPW_R_SIZE_MAX, [&] {
        return ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    });
    if (error != 0 || !found)
        return std::nullopt;
    return UserAccount{QByteArray(found->pw_name), found->pw_gid, QByteArray(found->pw_dir ? found->pw_dir : "")};
}

QByteArray AccountHome(uid_t uid)
{
    {
        std::lock_guard lock(g_overrideMutex);
        if (!g_homeOverride.isEmpty())
            return g_homeOverride;
    }
    const std::optional<UserAccount> account = LookUpAccount(uid);
    return account ? account->home : QByteArray();
}

void SetAccountHomeOverride(const QString& folder)
{
    std::lock_guard lock(g_overrideMutex);
    g_homeOverride = QFile::encodeName(folder);
}

std::optional<GroupMembers> LookUpGroupMembers(gid_t gid)
{
    std::function<std::optional<GroupMembers>(gid_t)> lookUp;
    {
        std::lock_guard lock(g_overrideMutex);
        lookUp = g_groupOverride;
    }
    if (lookUp)
        return lookUp(gid);
    std::vector<char> buffer;
    group entry {};
    group* found = nullptr;
    int error = lookUpWithRoom(buffer, _SC_GETGR_R_SIZE_MAX, [&] {
        return ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    });
    if (error != 0 || !found)
        return std::nullopt;
    GroupMembers members;
    for (char** name = found->gr_mem; name && *name; ++name)
        members.listed << QByteArray(*name);

    std::lock_guard lock(g_passwordWalkMutex);
    std::vector<char> accountBuffer(16384);
    ::setpwent();
    bool whole = false;
    for (int count = 0; count < kMaxAccounts; ++count) {
        passwd account {};
        passwd* next = nullptr;
        error = ::getpwent_r(&account, accountBuffer.data(), accountBuffer.size(), &next);
        if (error == ERANGE && accountBuffer.size() < kMaxEntryBuffer) {
            accountBuffer.resize(accountBuffer.size() * 2);  // the same entry again
            continue;
        }
        if (error != 0 || !next) {
            whole = error == ENOENT || (error == 0 && !next);
            break;
        }
        if (next->pw_gid == gid)
            members.primaryOf.push_back(next->pw_uid);
    }
    ::endpwent();
    if (!whole)
        return std::nullopt;
    return members;
}

std::optional<std::vector<uid_t>> GroupMemberIds(gid_t gid)
{
    const std::optional<GroupMembers> members = LookUpGroupMembers(gid);
    if (!members)
        return std::nullopt;
    std::vector<uid_t> ids = members->primaryOf;
    for (const QByteArray& name : members->listed) {
        std::vector<char> buffer;
        passwd entry {};
        passwd* found = nullptr;
        const int error = lookUpWithRoom(buffer, _SC_GETPW_R_SIZE_MAX, [&] {
            return ::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found);
        });
        if (error == 0 && found)
            ids.push_back(found->pw_uid);
    }
    return ids;
}

bool GroupOfUserAlone(gid_t gid, uid_t uid)
{
    const std::optional<GroupMembers> members = LookUpGroupMembers(gid);
    if (!members)
        return false;
    for (const uid_t account : members->primaryOf) {
        if (account != uid)
            return false;
    }
    const std::optional<UserAccount> user = LookUpAccount(uid);
    for (const QByteArray& name : members->listed) {
        if (!user || name != user->name)
            return false;
    }
    // A directory service may list no accounts when asked for all of them: the user's own account
    // still names its primary group.
    return !members->primaryOf.empty() || !members->listed.isEmpty() || (user && user->gid == gid);
}

void SetGroupMembersOverride(std::function<std::optional<GroupMembers>(gid_t)> lookUp)
{
    std::lock_guard lock(g_overrideMutex);
    g_groupOverride = std::move(lookUp);
}
