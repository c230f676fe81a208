#include "user_account.h"

#include <QFile>

#include <cerrno>
#include <mutex>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

std::mutex g_overrideMutex;
QByteArray g_homeOverride;

}  // namespace

std::optional<UserAccount> LookUpAccount(uid_t uid)
{
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? size_t(hint) : size_t(16384));
    passwd entry {};
    passwd* found = nullptr;
    int error = 0;
    while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE
           && buffer.size() < (size_t(1) << 20))
        buffer.resize(buffer.size() * 2);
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
