/*
 * Builds and applies the environment changes that keep a process in its own user's folders.
 * OwnFolderChanges scans "NAME=value" entries once and judges only HOME, TMPDIR and the per-user
 * XDG variables, each by its first entry, through UserControlsPath. HOME must end in an existing
 * folder of the user's, TMPDIR may also be a shared temporary folder, and XDG folders may also be
 * missing. UseOwnFolders copies environ, runs that scan for the effective user with the password
 * database's home, then sets or unsets each listed variable, so it must run before threads start
 * or Qt reads the environment.
 */
#include "user_environment.h"

#include "own_folder.h"
#include "user_account.h"

#include <algorithm>
#include <cstdlib>

#include <unistd.h>

extern char** environ;

namespace {

// The XDG folders of one user: XDG_*_HOME and the runtime folder. The *_DIRS lists are the system's.
bool isXdgFolder(const QByteArray& name)
{
    // size() > 9 keeps at least one character between "XDG_" and "_HOME", so "XDG_HOME" (8) and
    // "XDG__HOME" (9) are refused while "XDG_CACHE_HOME" (14) is accepted.
    return (name.size() > 9 && name.startsWith("XDG_") && name.endsWith("_HOME")) || name == "XDG_RUNTIME_DIR";
}

}  // namespace

std::vector<EnvironmentChange> OwnFolderChanges(const QByteArrayList& environment, uid_t uid,
                                                const QByteArray& accountHome)
{
    std::vector<EnvironmentChange> changes;
    QByteArrayList seen;
    // Searched over the whole list first, so a HOME entry that comes before XAUTHORITY still sees
    // it.
    const bool xauthority = std::any_of(environment.begin(), environment.end(),
                                        [](const QByteArray& entry) { return entry.startsWith("XAUTHORITY="); });
    for (const QByteArray& entry : environment) {
        const qsizetype equals = entry.indexOf('=');
        // equals <= 0 skips entries without '=' and entries with an empty name, such as "=x".
        if (equals <= 0)
            continue;
        const QByteArray name = entry.left(equals);
        const QByteArray value = entry.mid(equals + 1);
        const bool home = name == "HOME";
        const bool tmp = name == "TMPDIR";
        if ((!home && !tmp && !isXdgFolder(name)) || seen.contains(name))
            continue;
        seen << name;  // the first is the one that getenv gives
        // The name is recorded before this check, so an empty first entry also hides any later
        // entry of the same name, and both stay as they are.
        if (value.isEmpty())
            continue;
        if (home) {
            // A HOME equal to the account's home is kept even when UserControlsPath refuses it, so
            // nothing is listed for it.
            if (UserControlsPath(value, uid, PathEnd::OwnFolder) || value == accountHome)
                continue;
            changes.push_back({name, accountHome.isEmpty() ? std::nullopt : std::optional(accountHome)});
            // The display's key stays where the X libraries found it through HOME; they only read it.
            if (!xauthority)
                changes.push_back({"XAUTHORITY", value + "/.Xauthority"});
        } else if (!UserControlsPath(value, uid, tmp ? PathEnd::TemporaryFolders : PathEnd::OwnFolderOrMissing)) {
            changes.push_back({name, std::nullopt});
        }
    }
    return changes;
}

void UseOwnFolders()
{
    QByteArrayList environment;
    for (char** entry = environ; entry && *entry; ++entry)
        environment << QByteArray(*entry);
    const uid_t uid = ::geteuid();
    for (const EnvironmentChange& change : OwnFolderChanges(environment, uid, AccountHome(uid))) {
        if (change.value)
            ::setenv(change.name.constData(), change.value->constData(), 1);
        else
            ::unsetenv(change.name.constData());
    }
}
