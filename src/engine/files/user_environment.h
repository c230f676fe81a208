#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <optional>
#include <vector>

#include <sys/types.h>

// The home folders that a process names in its environment. `sudo -E` and `su -m` keep the caller's
// HOME and XDG_*_HOME: Qt, its dialogs and its plugins (settings, caches, a D-Bus session) would
// then write root's files into the caller's home. The process keeps to folders of its own user.

// A change to the environment: the variable set to `value`, or unset when there is none.
struct EnvironmentChange {
    QByteArray name;
    std::optional<QByteArray> value;

    bool operator==(const EnvironmentChange&) const = default;
};

// What keeps a process of user `uid` in folders of its own, given its `environment` ("NAME=value"
// entries, as in environ):
// Each is judged as a path handed on by name (UserControlsPath, own_folder.h): uid's only when every
// step of it is (each link uid's or root's, each folder on the way that others may write a sticky
// one with uid's or root's entry in it) and it ends in a folder that uid controls (its own, and no
// one else may write it).
// - HOME, when it is not such an existing folder, becomes `accountHome` (the home that the password
//   database gives), or is unset when there is none. Without XAUTHORITY, the X libraries read the
//   display's key from .Xauthority in HOME: XAUTHORITY then names that file, so that the display
//   still opens (the file is only read).
// - Every XDG_*_HOME (XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME, XDG_STATE_HOME, ...) and
//   XDG_RUNTIME_DIR that is not uid's is unset, so that its default applies: /tmp, root's as it is,
//   is no one's. One that is missing is uid's when the folder that would hold it is (that is where
//   it would be made).
// - TMPDIR, where Qt makes a runtime folder when there is no XDG_RUNTIME_DIR, is unset unless it
//   ends in an existing folder that uid controls or a sticky folder of uid's or root's that others
//   may write, such as /tmp (HoldsUsersTemporaryFolders), so that /tmp applies.
// A relative path is never anyone's own: it moves with the working folder. An unset or empty
// variable stays as it is. Each variable appears at most once, in environment order; nothing is
// listed for a user already in folders of its own.
std::vector<EnvironmentChange> OwnFolderChanges(const QByteArrayList& environment, uid_t uid,
                                                const QByteArray& accountHome);

// Makes those changes in this process for the effective user, with the home that the password
// database gives. Call it first in main: before Qt starts (Qt reads the folders once) and before
// any thread, since it changes the environment.
void UseOwnFolders();
