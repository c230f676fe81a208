// The home folders a process keeps to: its own user's, never those that `sudo -E` brings along.
#include "user_environment.h"

#include "user_account.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

// gtest uses this to print EnvironmentChange values in failure messages. A mismatch in an expected
// list then reads as "NAME=value" for a variable set and "NAME unset" for one removed.
void PrintTo(const EnvironmentChange& change, std::ostream* os)
{
    *os << change.name.toStdString();
    // An empty optional marks a removal, the form the unset lambda below builds.
    if (change.value)
        *os << '=' << change.value->toStdString();
    else
        *os << " unset";
}

namespace {

// Every folder of the table belongs to the test's user: judged for another uid, each is that
// other user's folder, which needs no root.
TEST(OwnFolderChanges, ReplacesTheHomeFoldersOfAnotherUser)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray mine = QFile::encodeName(dir.path());
    ASSERT_TRUE(QFile(dir.filePath(QStringLiteral("file"))).open(QIODevice::WriteOnly));
    // The folder gets a regular file and a link back to the folder itself, so the cases can try a
    // HOME that names a file and an own HOME reached through a link.
    ASSERT_TRUE(QFile::link(dir.path(), dir.filePath(QStringLiteral("link"))));
    const uid_t me = ::geteuid();
    // Picks a uid that differs from the effective one: 65534, unless that is the test's own, then
    // 0.
    const uid_t other = me == 65534 ? 0 : 65534;
    const QByteArray account = "/account/home";
    // EXPECT_EQ on the vectors is order-sensitive, so each expected list gives its changes in the
    // order its variables appear in the environment.
    const auto set = [](const char* name, const QByteArray& value) { return EnvironmentChange{name, value}; };
    const auto unset = [](const char* name) { return EnvironmentChange{name, std::nullopt}; };

    // Folders of the test's user that its group may write, of a group that holds that user alone
    // and of one that holds others too (stood in for, as tests may not add groups).
    const QByteArray wide = mine + "/wide";
    // chmod after mkdir sets the exact modes whatever the umask strips: 0775 lets the group write,
    // 0777 lets everyone write.
    ASSERT_TRUE(QDir().mkdir(QFile::decodeName(wide)) && ::chmod(wide.constData(), 0775) == 0);
    const QByteArray world = mine + "/world";
    ASSERT_TRUE(QDir().mkdir(QFile::decodeName(world)) && ::chmod(world.constData(), 0777) == 0);
    bool sharedGroup = false;
    // For any gid, the group holds only the test's user, or that user and one more when
    // sharedGroup is true. The lambda captures sharedGroup by reference, so each case's flag takes
    // effect when the loop sets it.
    SetGroupMembersOverride([&sharedGroup, me](gid_t) {
        return std::optional(sharedGroup ? GroupMembers{{me, me + 1}, {}} : GroupMembers{{me}, {}});
    });

    // accountHome defaults to the same path as account; an empty one means there is no account
    // home, so HOME is unset instead of replaced.
    struct Case {
        const char* what;
        QByteArrayList environment;
        uid_t uid;
        std::vector<EnvironmentChange> changes;
        QByteArray accountHome = "/account/home";
        bool sharedGroup = false;
    };
    // Where HOME is replaced and the environment has no XAUTHORITY, XAUTHORITY is set to the old
    // HOME's .Xauthority so the display key is still found. An XAUTHORITY already present, even
    // empty, gets no change.
    const Case cases[] = {
        {"own HOME kept", {"HOME=" + mine}, me, {}},
        {"another user's HOME replaced; the display's key still found", {"HOME=" + mine}, other,
         {set("HOME", account), set("XAUTHORITY", mine + "/.Xauthority")}},
        {"another user's HOME replaced; XAUTHORITY kept", {"XAUTHORITY=", "HOME=" + mine}, other,
         {set("HOME", account)}},
        {"without an account home, another user's HOME unset", {"HOME=" + mine, "XAUTHORITY=/x"}, other,
         {unset("HOME")}, ""},
        {"own HOME through a link kept", {"HOME=" + mine + "/link"}, me, {}},
        {"missing HOME replaced", {"HOME=" + mine + "/missing", "XAUTHORITY=/x"}, me, {set("HOME", account)}},
        {"HOME naming a file replaced", {"HOME=" + mine + "/file", "XAUTHORITY=/x"}, me, {set("HOME", account)}},
        {"relative HOME replaced", {"HOME=.", "XAUTHORITY=/x"}, me, {set("HOME", account)}},
        {"unset or empty HOME left alone", {"HOME=", "PATH=/usr/bin"}, other, {}},
        {"own XDG_CONFIG_HOME kept", {"XDG_CONFIG_HOME=" + mine}, me, {}},
        {"another user's XDG_CONFIG_HOME dropped", {"XDG_CONFIG_HOME=" + mine}, other, {unset("XDG_CONFIG_HOME")}},
        {"missing XDG_CACHE_HOME in an own folder kept", {"XDG_CACHE_HOME=" + mine + "/a/b/"}, me, {}},
        {"missing XDG_CACHE_HOME in another user's folder dropped", {"XDG_CACHE_HOME=" + mine + "/a/b"}, other,
         {unset("XDG_CACHE_HOME")}},
        {"missing XDG_DATA_HOME that leaves by '..' dropped", {"XDG_DATA_HOME=" + mine + "/a/../b"}, me,
         {unset("XDG_DATA_HOME")}},
        {"XDG_STATE_HOME naming a file dropped", {"XDG_STATE_HOME=" + mine + "/file/state"}, me,
         {unset("XDG_STATE_HOME")}},
        {"relative XDG_DATA_HOME dropped", {"XDG_DATA_HOME=share"}, me, {unset("XDG_DATA_HOME")}},
        {"another user's home and folders: HOME replaced, the XDG homes and runtime folder dropped, the rest kept",
         {"PATH=/usr/bin", "XDG_RUNTIME_DIR=" + mine, "XDG_CONFIG_DIRS=" + mine, "HOME=" + mine,
          "XDG_CONFIG_HOME=" + mine + "/.config", "XDG_STATE_HOME=" + mine + "/.local/state", "XDG_BIN_HOME=" + mine,
          "XAUTHORITY=/run/user/1000/xauth"},
         other,
         {unset("XDG_RUNTIME_DIR"), set("HOME", account), unset("XDG_CONFIG_HOME"), unset("XDG_STATE_HOME"),
          unset("XDG_BIN_HOME")}},
        {"own XDG_RUNTIME_DIR kept", {"XDG_RUNTIME_DIR=" + mine}, me, {}},
        // Qt makes its runtime folder in TMPDIR when there is no XDG_RUNTIME_DIR.
        {"TMPDIR=/tmp kept", {"TMPDIR=/tmp"}, other, {}},
        {"own TMPDIR kept", {"TMPDIR=" + mine}, me, {}},
        {"another user's TMPDIR dropped", {"TMPDIR=" + mine}, other, {unset("TMPDIR")}},
        {"TMPDIR that the world may write, not sticky, dropped", {"TMPDIR=" + world}, me, {unset("TMPDIR")}},
        {"missing TMPDIR dropped", {"TMPDIR=" + mine + "/missing"}, me, {unset("TMPDIR")}},
        // Root under `sudo -E` with folders that others may write, its own or not.
        {"XDG_CONFIG_HOME=/tmp dropped", {"XDG_CONFIG_HOME=/tmp"}, 0, {unset("XDG_CONFIG_HOME")}},
        {"missing XDG_DATA_HOME under /tmp dropped", {"XDG_DATA_HOME=/tmp/kv-test-missing/share"}, 0,
         {unset("XDG_DATA_HOME")}},
        {"HOME under /tmp replaced", {"HOME=/tmp", "XAUTHORITY=/x"}, 0, {set("HOME", account)}},
        {"own XDG_STATE_HOME that the world may write dropped", {"XDG_STATE_HOME=" + world}, me,
         {unset("XDG_STATE_HOME")}},
        {"missing XDG_CACHE_HOME in an own folder that the world may write dropped",
         {"XDG_CACHE_HOME=" + world + "/cache"}, me, {unset("XDG_CACHE_HOME")}},
        {"own HOME that a user-private group may write kept", {"HOME=" + wide}, me, {}},
        {"missing XDG_CACHE_HOME in it kept", {"XDG_CACHE_HOME=" + wide + "/cache"}, me, {}},
        {"own HOME that a shared group may write replaced", {"HOME=" + wide, "XAUTHORITY=/x"}, me,
         {set("HOME", account)}, account, true},
        {"missing XDG_CACHE_HOME in it dropped", {"XDG_CACHE_HOME=" + wide + "/cache"}, me,
         {unset("XDG_CACHE_HOME")}, account, true},
    };
    for (const Case& c : cases) {
        // Labels any failure inside this iteration with the case's description.
        SCOPED_TRACE(c.what);
        // This must be set before the call, because the group override reads it during the call.
        sharedGroup = c.sharedGroup;
        EXPECT_EQ(OwnFolderChanges(c.environment, c.uid, c.accountHome), c.changes);
    }
    // Removes the override so later tests use the real group lookup.
    SetGroupMembersOverride(nullptr);
}

// Root under `sudo -E` or `su`: a folder of root's own reached through another user's link is not
// root's, as she may point the link elsewhere at any time; root's own link to it is.
TEST(OwnFolderChanges, UnderSudoAPathThroughAnotherUsersLinkIsNotKept)
{
    // Handing files to another uid with chown and lchown needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other users";
    constexpr uid_t kHer = 65534;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray top = QFile::encodeName(dir.path());
    const QByteArray roots = top + "/root-config", hers = top + "/her-home";
    // root-config is root's own private folder; her-home is given to kHer.
    ASSERT_TRUE(::mkdir(roots.constData(), 0700) == 0 && ::mkdir(hers.constData(), 0755) == 0
                && ::chown(hers.constData(), kHer, kHer) == 0);
    const QByteArray herLink = hers + "/cfg", rootsLink = top + "/config-link";
    // lchown changes the link itself. chown would follow the link and give root-config away.
    ASSERT_TRUE(::symlink(roots.constData(), herLink.constData()) == 0
                && ::lchown(herLink.constData(), kHer, kHer) == 0);
    // This link to the same folder stays root's, outside her home.
    ASSERT_TRUE(::symlink(roots.constData(), rootsLink.constData()) == 0);
    const QByteArray account = "/account/home";
    const QByteArrayList environment{"HOME=" + herLink, "XDG_CONFIG_HOME=" + herLink, "XDG_CACHE_HOME=" + rootsLink,
                                     "XDG_DATA_HOME=" + rootsLink + "/share", "XDG_RUNTIME_DIR=" + hers,
                                     "TMPDIR=" + herLink};
    // Paths through her link are not kept: HOME is replaced and XAUTHORITY set, XDG_CONFIG_HOME
    // and TMPDIR are dropped, and her own folder drops XDG_RUNTIME_DIR. Both paths through root's
    // link are kept, the missing share included.
    const std::vector<EnvironmentChange> expected{{"HOME", account},
                                                  {"XAUTHORITY", herLink + "/.Xauthority"},
                                                  {"XDG_CONFIG_HOME", std::nullopt},
                                                  {"XDG_RUNTIME_DIR", std::nullopt},
                                                  {"TMPDIR", std::nullopt}};
    EXPECT_EQ(OwnFolderChanges(environment, 0, account), expected);
}

// An environment variable restored when the test ends.
class SavedVariable {
public:
    // The value and whether the variable is set are stored apart, because qgetenv returns an empty
    // value for an unset variable and for one set empty alike.
    explicit SavedVariable(const char* name) : m_name(name), m_value(qgetenv(name)), m_set(qEnvironmentVariableIsSet(name)) {}
    ~SavedVariable()
    {
        // Puts back the original state: the old value, or no variable at all.
        if (m_set)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }
    // Copying is deleted so each variable is restored exactly once.
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    const char* m_name;
    QByteArray m_value;
    bool m_set;
};

// The process's own environment, for the effective user, with the stand-in for the password
// database's home.
TEST(UseOwnFolders, TakesTheAccountHomeInPlaceOfAnotherUsersAndKeepsItsOwn)
{
    // These are destroyed at the end of the scope, so the four variables are restored even when an
    // ASSERT returns early.
    const SavedVariable home("HOME"), config("XDG_CONFIG_HOME"), cache("XDG_CACHE_HOME"), key("XAUTHORITY");
    QTemporaryDir account, others;
    ASSERT_TRUE(account.isValid() && others.isValid());
    // Root gives a folder away; anyone else finds one of root's.
    QByteArray foreign = "/";
    // As root, the test gives others away so that it is another user's folder; anyone else uses
    // root's "/".
    if (::geteuid() == 0) {
        foreign = QFile::encodeName(others.path());
        ASSERT_EQ(::chown(foreign.constData(), 65534, 65534), 0);
    }
    // UseOwnFolders then takes account.path() as the account home.
    SetAccountHomeOverride(account.path());

    qputenv("HOME", foreign);
    qputenv("XDG_CONFIG_HOME", foreign);
    qputenv("XDG_CACHE_HOME", QFile::encodeName(account.path()));
    // HOME becomes the account home, XDG_CONFIG_HOME in the foreign folder is removed, and
    // XDG_CACHE_HOME, already in an own folder, stays.
    UseOwnFolders();
    EXPECT_EQ(qgetenv("HOME"), QFile::encodeName(account.path()));
    EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"));
    EXPECT_EQ(qgetenv("XDG_CACHE_HOME"), QFile::encodeName(account.path()));

    // Already in folders of its own: nothing changes.
    if (::geteuid() == 0) {
        // Takes the folder back for root; for anyone else, others is already the test user's own.
        ASSERT_EQ(::chown(foreign.constData(), 0, 0), 0);
    }
    qputenv("HOME", QFile::encodeName(others.path()));
    UseOwnFolders();
    EXPECT_EQ(qgetenv("HOME"), QFile::encodeName(others.path()));
    // Clears the override for later tests.
    SetAccountHomeOverride(QString());
}

}  // namespace
