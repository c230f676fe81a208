// The temporary folder and the files below it, reached without following links.
#include "guarded_path.h"
#include "builtin_resources.h"
#include "temp_folder.h"
#include "user_account.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <ostream>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Readable QString values in failure messages.
void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

mode_t ModeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every folder and file below a folder, for seeing that nothing was made there.
QStringList Listing(const QString& folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << it.next();
    names.sort();
    return names;
}

bool SetMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Runs check in a child process that then exits as a program does (its exit handlers run): what it
// returns, empty when all went well, or how the child ended otherwise.
QString InChild(const std::function<QString()>& check)
{
    int report[2];
    if (::pipe(report) != 0)
        return QStringLiteral("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        const QByteArray failure = check().toUtf8();
        (void)!::write(report[1], failure.constData(), size_t(failure.size()));
        ::close(report[1]);
        std::exit(0);
    }
    ::close(report[1]);
    QByteArray failure;
    char chunk[512];
    for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;)
        failure.append(chunk, n);
    ::close(report[0]);
    int status = -1;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("the child did not end normally: ") + QString::fromUtf8(failure);
    return QString::fromUtf8(failure);
}

// An environment variable set (or unset, when empty) while it lives.
class ScopedVariable {
public:
    explicit ScopedVariable(const char* name) : m_name(name), m_old(qgetenv(name)), m_wasSet(qEnvironmentVariableIsSet(name)) {}
    ~ScopedVariable()
    {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    void set(const QString& value) const
    {
        if (value.isEmpty())
            qunsetenv(m_name);
        else
            qputenv(m_name, QFile::encodeName(value));
    }

private:
    const char* m_name;
    QByteArray m_old;
    bool m_wasSet;
};

// XDG_CACHE_HOME pointed at a folder of the test's own, and HOME and the password database's home
// at others, so that nothing is made in the real ones.
class TempFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid() && userHome.isValid() && accountHome.isValid());
        m_cache.set(home.path());
        m_home.set(userHome.path());
        SetTempPathOverride(QString());
        SetAccountHomeOverride(accountHome.path());
    }
    void TearDown() override
    {
        SetTempPathOverride(QString());
        SetAccountHomeOverride(QString());
    }
    QString folder() const { return home.filePath(QStringLiteral("kv-isp")); }

    QTemporaryDir home;         // $XDG_CACHE_HOME
    QTemporaryDir userHome;     // $HOME
    QTemporaryDir accountHome;  // the home of the password database
    const ScopedVariable m_cache{"XDG_CACHE_HOME"};
    const ScopedVariable m_home{"HOME"};
};

}  // namespace

TEST_F(TempFolderTest, APrivateFolderOfTheUsersOwn)
{
    const mode_t oldMask = ::umask(0);
    const QString path = GetTempPath().path;
    ::umask(oldMask);
    EXPECT_EQ(path, folder() + QLatin1Char('/'));
    EXPECT_EQ(ModeOf(folder()), mode_t(0700));
    EXPECT_EQ(GetTempPath().path, path);  // found again as it is

    QTemporaryDir other;
    SetTempPathOverride(other.path() + QStringLiteral("/"));
    EXPECT_EQ(GetTempPath().path, other.path() + QLatin1Char('/'));
}

// A umask of 002 or a chmod leaves the user's own kv-isp open to others: it is put back, kept with
// what it holds, and used.
TEST_F(TempFolderTest, AWideFolderOfTheUsersIsMadePrivateAndUsed)
{
    for (const mode_t mode : {mode_t(0775), mode_t(0777), mode_t(0770), mode_t(0702)}) {
        SCOPED_TRACE(mode);
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkdir(folder()) && SetMode(folder(), mode));
        ASSERT_TRUE(WriteFile(folder() + QStringLiteral("/SettingFiles.zip"), "kept"));
        QString why;
        const OpenedFolder temp = GetTempPath(&why);
        EXPECT_EQ(temp.path, folder() + QLatin1Char('/')) << why.toStdString();
        EXPECT_EQ(ModeOf(folder()), mode_t(0700));
        EXPECT_EQ(ReadFileBelow(temp, {QStringLiteral("SettingFiles.zip")}, 100), QByteArray("kept"));
    }
}

TEST_F(TempFolderTest, AFolderOthersCouldChangeIsRefused)
{
    QTemporaryDir real;
    struct Case {
        const char* what;
        std::function<bool()> prepare;
    };
    const Case cases[] = {
        {"a link to a folder", [&] { return QFile::link(real.path(), folder()); }},
        {"a plain file", [this] { return WriteFile(folder(), "x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(folder());
        ASSERT_TRUE(c.prepare());
        QString why;
        EXPECT_EQ(GetTempPath(&why).path, QString());
        EXPECT_TRUE(why.contains(QLatin1String("open folder"))) << why.toStdString();
    }
    QFile::remove(folder());
    EXPECT_EQ(Listing(real.path()), QStringList());
}

TEST_F(TempFolderTest, AFolderOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder away";
    ASSERT_TRUE(QDir().mkdir(folder()));
    ASSERT_EQ(::chown(QFile::encodeName(folder()).constData(), 65534, 65534), 0);
    QString why;
    EXPECT_EQ(GetTempPath(&why).path, QString());
    EXPECT_TRUE(why.contains(QLatin1String("another user"))) << why.toStdString();
}

// The cache home is used only when no one else may write it: others could swap a kv-isp of their
// own in. With umask 002 and a group of one's own, ~/.cache is often 0775, and that must keep
// working. (A sticky one that others may write is no cache home either: below.)
TEST_F(TempFolderTest, TheCacheHomeIsOneThatNoOneElseMayWrite)
{
    const uid_t me = ::geteuid();
    const QByteArray cacheHome = QFile::encodeName(home.path());
    const QString inHome = userHome.filePath(QStringLiteral(".cache/kv-isp/"));
    const struct {
        const char* what;
        mode_t mode;
        GroupMembers group;
        bool used;
    } cases[] = {
        {"private", 0700, {}, true},
        {"others may read, sticky", 01755, {}, true},
        {"a user-private group may write", 0775, {{me}, {}}, true},
        {"a shared group may write", 0775, {{me, me + 1}, {}}, false},
        {"the world may write", 0777, {{me}, {}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder()).removeRecursively();
        QDir(userHome.filePath(QStringLiteral(".cache"))).removeRecursively();
        ASSERT_EQ(::chmod(cacheHome.constData(), c.mode), 0);
        SetGroupMembersOverride([&c](gid_t) { return std::optional(c.group); });
        QString why;
        const OpenedFolder temp = GetTempPath(&why);
        SetGroupMembersOverride(nullptr);
        EXPECT_EQ(temp.path, c.used ? folder() + QLatin1Char('/') : inHome) << why.toStdString();
        EXPECT_EQ(QFileInfo::exists(folder()), c.used);
    }
    ASSERT_EQ(::chmod(cacheHome.constData(), 0700), 0);
}

// The cache folder is the running user's own: `sudo -E` and `su -m` keep the caller's
// XDG_CACHE_HOME and HOME, and root then uses its own folder and leaves the caller's alone.
TEST_F(TempFolderTest, TheCacheFolderIsTheRunningUsersOwn)
{
    constexpr uid_t kOtherUser = 65534;
    const bool root = ::geteuid() == 0;
    QTemporaryDir others;      // another user's home, with their own .cache
    QTemporaryDir othersBare;  // another user's home without one
    ASSERT_TRUE(others.isValid() && othersBare.isValid());
    const QString othersCache = others.filePath(QStringLiteral(".cache"));
    ASSERT_TRUE(QDir().mkdir(othersCache));
    if (root) {
        for (const QString& path : {others.path(), othersCache, othersBare.path()}) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
        }
    }
    const QString missing = home.filePath(QStringLiteral("missing"));
    const QString othersMissing = others.filePath(QStringLiteral("missing"));
    const QString inHome = userHome.filePath(QStringLiteral(".cache/kv-isp/"));
    const QString inAccount = accountHome.filePath(QStringLiteral(".cache/kv-isp/"));
    const struct {
        const char* what;
        QString cache;    // XDG_CACHE_HOME, empty: unset
        QString home;     // HOME, empty: unset
        QString account;  // the password database's home
        QString temp;     // empty: none
        bool needsRoot;
    } cases[] = {
        {"XDG_CACHE_HOME missing: made", missing, userHome.path(), accountHome.path(), missing + QStringLiteral("/kv-isp/"), false},
        {"XDG_CACHE_HOME missing in another user's folder: .cache made in HOME", othersMissing, userHome.path(),
         accountHome.path(), inHome, true},
        {"XDG_CACHE_HOME not absolute", QStringLiteral("cache"), userHome.path(), accountHome.path(), inHome, false},
        {"neither set: .cache made in the account's home", QString(), QString(), accountHome.path(), inAccount, false},
        {"XDG_CACHE_HOME of another user", othersCache, userHome.path(), accountHome.path(), inHome, true},
        {"XDG_CACHE_HOME and HOME of another user", othersCache, others.path(), accountHome.path(), inAccount, true},
        {"HOME of another user without .cache", QString(), othersBare.path(), accountHome.path(), inAccount, true},
        {"no folder of the user's own", othersCache, others.path(), othersBare.path(), QString(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            std::cout << "[  SKIPPED ] " << c.what << ": needs root to give folders away\n";
            continue;
        }
        QDir(userHome.filePath(QStringLiteral(".cache"))).removeRecursively();
        QDir(accountHome.filePath(QStringLiteral(".cache"))).removeRecursively();
        QDir(missing).removeRecursively();
        m_cache.set(c.cache);
        m_home.set(c.home);
        SetAccountHomeOverride(c.account);
        const QStringList before = Listing(others.path()) + Listing(othersBare.path());

        QString why;
        const OpenedFolder temp = GetTempPath(&why);
        EXPECT_EQ(temp.path, c.temp) << why.toStdString();
        EXPECT_EQ(temp.isOpen(), !c.temp.isEmpty());
        if (temp.isOpen()) {
            EXPECT_EQ(ModeOf(c.temp), mode_t(0700));
            EXPECT_EQ(ModeOf(QFileInfo(QDir::cleanPath(c.temp)).path()), mode_t(0700));  // the cache home, made
        } else {
            EXPECT_TRUE(why.contains(QLatin1String("belongs to another user"))) << why.toStdString();
        }
        EXPECT_EQ(Listing(others.path()) + Listing(othersBare.path()), before);
    }
}

// A cache home on another disk, reached through a link of the user's own: the same link works
// whichever way it is named, and a link of theirs to a folder not made yet makes it.
TEST_F(TempFolderTest, TheCacheHomeThroughALinkOfTheUsersOwn)
{
    QTemporaryDir disk;
    ASSERT_TRUE(disk.isValid());
    const QString target = disk.filePath(QStringLiteral("cache"));
    const QString link = home.filePath(QStringLiteral("cache-link"));
    const QString homeCache = userHome.filePath(QStringLiteral(".cache"));
    const QString accountCache = accountHome.filePath(QStringLiteral(".cache"));
    const struct {
        const char* what;
        QString cache;  // XDG_CACHE_HOME, empty: unset
        QString home;   // HOME, empty: unset
        QString link;   // the link to the disk's folder
        bool made;      // the disk's folder is missing, to be made through the link
    } cases[] = {
        {"named by XDG_CACHE_HOME", link, userHome.path(), link, false},
        {"as .cache in HOME", QString(), userHome.path(), homeCache, false},
        {"as .cache in the account's home", QString(), QString(), accountCache, false},
        {"as .cache in HOME, its folder missing", QString(), userHome.path(), homeCache, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& old : {link, homeCache, accountCache})
            QFile::remove(old);
        QDir(target).removeRecursively();
        if (!c.made) {
            ASSERT_TRUE(QDir().mkdir(target));
        }
        ASSERT_TRUE(QFile::link(target, c.link));
        m_cache.set(c.cache);
        m_home.set(c.home);

        QString why;
        const OpenedFolder temp = GetTempPath(&why);
        EXPECT_EQ(temp.path, c.link + QStringLiteral("/kv-isp/")) << why.toStdString();
        EXPECT_EQ(ModeOf(target + QStringLiteral("/kv-isp")), mode_t(0700));
        if (c.made) {
            EXPECT_EQ(ModeOf(target), mode_t(0700));
        }
        EXPECT_TRUE(QFileInfo(c.link).isSymLink());
    }
}

// In a sticky folder that others may write, another user could take the name kv-isp and keep it:
// such a folder is never a cache home, and nothing is made in it. (Root with XDG_CACHE_HOME=/tmp.)
TEST_F(TempFolderTest, ASharedStickyFolderIsNoCacheHome)
{
    const QString inHome = userHome.filePath(QStringLiteral(".cache/kv-isp/"));
    const QString inAccount = accountHome.filePath(QStringLiteral(".cache/kv-isp/"));
    const QString homeCache = userHome.filePath(QStringLiteral(".cache"));
    const struct {
        const char* what;
        bool homeCacheSticky;  // else XDG_CACHE_HOME is the sticky folder
        mode_t mode;
        QString temp;
    } cases[] = {
        {"XDG_CACHE_HOME as /tmp", false, 01777, inHome},
        {"XDG_CACHE_HOME that a group may write", false, 03770, inHome},
        {"XDG_CACHE_HOME sticky, the user's alone", false, 01700, folder() + QLatin1Char('/')},
        {".cache in HOME as /tmp", true, 01777, inAccount},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder()).removeRecursively();
        QDir(homeCache).removeRecursively();
        QDir(accountHome.filePath(QStringLiteral(".cache"))).removeRecursively();
        const QString sticky = c.homeCacheSticky ? homeCache : home.path();
        ASSERT_TRUE(QDir().mkpath(sticky) && SetMode(sticky, c.mode));
        m_cache.set(c.homeCacheSticky ? QString() : home.path());

        QString why;
        EXPECT_EQ(GetTempPath(&why).path, c.temp) << why.toStdString();
        if (c.temp.startsWith(sticky)) {
            EXPECT_EQ(ModeOf(sticky), c.mode);
        } else {
            EXPECT_EQ(Listing(sticky), QStringList());
        }
        ASSERT_TRUE(SetMode(sticky, 0700));
    }
}

// With no private folder in the cache home, the process gets one of its own when it asks: fresh,
// private, the same for every call, and gone with what it holds when the process exits. A window
// that only reads the skin does not make one.
TEST_F(TempFolderTest, AFolderOfTheProcessWhenTheCacheHomeGivesNone)
{
    constexpr uid_t kUser = 65534;
    const bool root = ::geteuid() == 0;
    QTemporaryDir tmp;      // $TMPDIR
    QTemporaryDir outside;  // what links in the folder lead to
    ASSERT_TRUE(tmp.isValid() && outside.isValid());
    ASSERT_TRUE(SetMode(tmp.path(), 01777) && SetMode(outside.path(), 0755));
    ASSERT_TRUE(WriteFile(outside.filePath(QStringLiteral("keep")), "keep"));
    const QString cache = accountHome.filePath(QStringLiteral(".cache"));
    const struct {
        const char* what;
        std::function<bool()> prepare;
        uid_t user;
        bool needsRoot;
    } cases[] = {
        {"a plain file as .cache", [&] { return WriteFile(cache, "x"); }, ::geteuid(), false},
        // As a user whose ~/.cache root made.
        {"a .cache of root's", [&] {
             return QDir().mkdir(cache) && ::chown(QFile::encodeName(accountHome.path()).constData(), kUser, kUser) == 0;
         }, kUser, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            std::cout << "[  SKIPPED ] " << c.what << ": needs root to act as another user\n";
            continue;
        }
        QFile::remove(cache);
        QDir(cache).removeRecursively();
        ASSERT_TRUE(c.prepare());
        const QString failure = InChild([&] {
            if (c.user != ::geteuid() && ::setresuid(c.user, c.user, c.user) != 0)
                return QStringLiteral("setresuid");
            qunsetenv("XDG_CACHE_HOME");
            qunsetenv("HOME");
            qputenv("TMPDIR", QFile::encodeName(tmp.path()));
            QString why;
            if (GetTempPath(&why).isOpen() || why.isEmpty())
                return QStringLiteral("a folder without asking: ") + why;
            const OpenedFolder temp = GetTempPath(&why, TempFallback::Make);
            struct stat st {};
            if (!temp.isOpen() || ::fstat(temp.fd.get(), &st) != 0)
                return QStringLiteral("no folder: ") + why;
            if (!temp.path.startsWith(tmp.path() + QStringLiteral("/kv-isp-")) || !temp.path.endsWith(QLatin1Char('/')))
                return QStringLiteral("folder ") + temp.path;
            if (!why.contains(QLatin1String(".cache")))
                return QStringLiteral("reason ") + why;
            if ((st.st_mode & 07777) != 0700 || st.st_uid != c.user)
                return QStringLiteral("mode %1 owner %2").arg(st.st_mode, 0, 8).arg(st.st_uid);
            struct stat again {};
            const OpenedFolder second = GetTempPath();
            if (second.path != temp.path || ::fstat(second.fd.get(), &again) != 0 || again.st_ino != st.st_ino)
                return QStringLiteral("another folder the second time: ") + second.path;
            const QByteArray at = QFile::encodeName(temp.path);
            if (!WriteFileBelow(temp, {QStringLiteral("SettingFiles"), QStringLiteral("Settings"), QStringLiteral("a.ini")}, "x")
                || ::symlink(QFile::encodeName(outside.path()).constData(), (at + "dir-link").constData()) != 0
                || ::symlink(QFile::encodeName(outside.filePath(QStringLiteral("keep"))).constData(),
                             (at + "SettingFiles/file-link").constData()) != 0)
                return QStringLiteral("filling the folder");
            return QString();
        });
        EXPECT_EQ(failure, QString());
        EXPECT_EQ(Listing(tmp.path()), QStringList());
        EXPECT_EQ(ReadAll(outside.filePath(QStringLiteral("keep"))), QByteArray("keep"));
        ASSERT_EQ(::chown(QFile::encodeName(accountHome.path()).constData(), ::geteuid(), ::getegid()), 0);
    }
}

// Something below kv-isp that the user may not remove (another user's folder with files in it):
// kv-isp is not used, nothing is written into or read from that folder, and the skin goes to a
// folder of the process's own, which every later call gives.
TEST_F(TempFolderTest, WhatCannotBeRemovedBelowSendsTheSkinToAFolderOfTheProcess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    constexpr uid_t kUser = 65534;
    QTemporaryDir tmp;  // $TMPDIR
    ASSERT_TRUE(tmp.isValid() && SetMode(tmp.path(), 01777));
    // The user's cache home and kv-isp, and root's folder below, as another user would leave hers.
    const QString theirs = folder() + QStringLiteral("/SettingFiles");
    ASSERT_TRUE(QDir().mkdir(folder()) && QDir().mkdir(theirs));
    ASSERT_TRUE(WriteFile(theirs + QStringLiteral("/UISettings.ini"), "theirs") && SetMode(theirs, 0755));
    for (const QString& path : {home.path(), folder()})
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kUser, kUser), 0);
    const QStringList before = Listing(folder());

    const QString failure = InChild([&] {
        if (::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0)
            return QStringLiteral("setresuid");
        qunsetenv("HOME");
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        QString why;
        const OpenedFolder temp = GetTempPath(&why, TempFallback::Make);
        if (!temp.path.startsWith(tmp.path() + QStringLiteral("/kv-isp-")))
            return QStringLiteral("folder ") + temp.path + QStringLiteral(": ") + why;
        if (!why.contains(theirs))
            return QStringLiteral("reason ") + why;
        if (!WriteFileBelow(temp, {QStringLiteral("SettingFiles"), QStringLiteral("UISettings.ini")}, "mine")
            || GetTempPath().path != temp.path)
            return QStringLiteral("the process's folder not kept to");
        return QString();
    });
    EXPECT_EQ(failure, QString());
    EXPECT_EQ(Listing(folder()), before);
    EXPECT_EQ(ReadAll(theirs + QStringLiteral("/UISettings.ini")), QByteArray("theirs"));
    EXPECT_EQ(Listing(tmp.path()), QStringList());
}

// A process's folder lives as long as its process, however that ends: the next start removes
// those of ended processes, one killed by SIGKILL too, and leaves a living one's, one still being
// made, another user's and a link that bears such a name.
TEST_F(TempFolderTest, TheNextStartRemovesTheFoldersOfEndedProcesses)
{
    QTemporaryDir tmp;      // $TMPDIR
    QTemporaryDir outside;  // where the link leads
    ASSERT_TRUE(tmp.isValid() && outside.isValid());
    ASSERT_TRUE(WriteFile(outside.filePath(QStringLiteral("keep")), "keep"));
    const ScopedVariable tmpdir("TMPDIR");
    tmpdir.set(tmp.path());
    // A child that makes its folder and writes in it, reports the folder, then is killed or waits
    // until `hold` closes.
    const auto child = [&](bool killed, int* hold, pid_t* pid) {
        int report[2];
        int wait[2];
        if (::pipe(report) != 0 || ::pipe(wait) != 0)
            return QString();
        *pid = ::fork();
        if (*pid == 0) {
            ::close(report[0]);
            ::close(wait[1]);
            const OpenedFolder own = UseProcessTempFolder(QString());
            const QByteArray path = QFile::encodeName(own.path);
            if (WriteFileBelow(own, {QStringLiteral("SettingFiles.zip")}, "zip"))
                (void)!::write(report[1], path.constData(), size_t(path.size()));
            ::close(report[1]);
            if (killed)
                ::raise(SIGKILL);
            char byte;
            (void)!::read(wait[0], &byte, 1);
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(wait[0]);
        *hold = wait[1];
        QByteArray path;
        char chunk[512];
        for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;)
            path.append(chunk, n);
        ::close(report[0]);
        return QFile::decodeName(path);
    };
    int killedHold = -1;
    int livingHold = -1;
    pid_t killedPid = -1;
    pid_t livingPid = -1;
    const QString killed = child(true, &killedHold, &killedPid);
    const QString living = child(false, &livingHold, &livingPid);
    int status = 0;
    ASSERT_EQ(::waitpid(killedPid, &status, 0), killedPid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ::close(killedHold);
    ASSERT_TRUE(killed.startsWith(tmp.path() + QStringLiteral("/kv-isp-")) && QFileInfo::exists(killed)) << killed.toStdString();
    ASSERT_TRUE(living.startsWith(tmp.path() + QStringLiteral("/kv-isp-"))) << living.toStdString();

    const QString making = tmp.filePath(QStringLiteral(".kv-isp-00112233445566ff"));
    const QString link = tmp.filePath(QStringLiteral("kv-isp-0123456789abcdef"));
    const QString others = tmp.filePath(QStringLiteral("kv-isp-fedcba9876543210"));
    ASSERT_TRUE(QDir().mkdir(making) && SetMode(making, 0700));
    ASSERT_TRUE(QFile::link(outside.path(), link));
    if (::geteuid() == 0) {
        ASSERT_TRUE(QDir().mkdir(others) && WriteFile(others + QStringLiteral("/SettingFiles.zip"), "theirs"));
        ASSERT_EQ(::chown(QFile::encodeName(others).constData(), 65534, 65534), 0);
    }

    RemoveEndedProcessTempFolders();
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_EQ(ReadAll(living + QStringLiteral("SettingFiles.zip")), QByteArray("zip"));
    EXPECT_TRUE(QFileInfo(making).isDir());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadAll(outside.filePath(QStringLiteral("keep"))), QByteArray("keep"));
    if (::geteuid() == 0) {
        EXPECT_EQ(ReadAll(others + QStringLiteral("/SettingFiles.zip")), QByteArray("theirs"));
    }

    // Once its process has ended, the living one's goes too.
    ::close(livingHold);
    ASSERT_EQ(::waitpid(livingPid, &status, 0), livingPid);
    RemoveEndedProcessTempFolders();
    EXPECT_FALSE(QFileInfo::exists(living));
}

// The folder handed out is the one that was checked, even when a link takes its name afterwards.
TEST_F(TempFolderTest, AFolderSwappedForALinkAfterTheCheckIsNotUsed)
{
    const OpenedFolder temp = GetTempPath();
    ASSERT_TRUE(temp.isOpen());
    ASSERT_TRUE(WriteFileBelow(temp, {QStringLiteral("Settings"), QStringLiteral("UISettings.ini")}, "mine"));
    QTemporaryDir others;
    ASSERT_TRUE(WriteFile(others.filePath(QStringLiteral("UISettings.ini")), "theirs"));
    ASSERT_TRUE(QDir().rename(folder(), folder() + QStringLiteral(".real")));
    ASSERT_TRUE(QFile::link(others.path(), folder()));

    EXPECT_EQ(ReadFileBelow(temp, {QStringLiteral("Settings"), QStringLiteral("UISettings.ini")}, 100), QByteArray("mine"));
    EXPECT_TRUE(WriteFileBelow(temp, {QStringLiteral("SettingFiles.zip")}, "zip"));
    EXPECT_EQ(ReadAll(folder() + QStringLiteral(".real/SettingFiles.zip")), QByteArray("zip"));
    EXPECT_FALSE(QFileInfo::exists(others.filePath(QStringLiteral("SettingFiles.zip"))));
    // Asked again, the link is refused.
    EXPECT_FALSE(GetTempPath().isOpen());
    QFile::remove(folder());
}

TEST_F(TempFolderTest, FilesBelowAreWrittenPrivatelyAndNeverThroughLinks)
{
    const QString base = home.path();
    EXPECT_TRUE(WriteFileBelow(OpenFolder(base), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("f.txt")}, "one"));
    EXPECT_EQ(ReadAll(base + QStringLiteral("/a/b/f.txt")), QByteArray("one"));
    EXPECT_EQ(ModeOf(base + QStringLiteral("/a")), mode_t(0700));
    EXPECT_EQ(ModeOf(base + QStringLiteral("/a/b/f.txt")), mode_t(0600));
    // Replaced, not appended to.
    EXPECT_TRUE(WriteFileBelow(OpenFolder(base), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("f.txt")}, "2"));
    EXPECT_EQ(ReadAll(base + QStringLiteral("/a/b/f.txt")), QByteArray("2"));

    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim"));
    ASSERT_TRUE(WriteFile(victim, "keep"));
    ASSERT_TRUE(QFile::link(outside.path(), base + QStringLiteral("/dirlink")));
    ASSERT_TRUE(QFile::link(victim, base + QStringLiteral("/filelink")));

    QString why;
    EXPECT_FALSE(WriteFileBelow(OpenFolder(base), {QStringLiteral("dirlink"), QStringLiteral("victim")}, "evil", &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(MakeFoldersBelow(OpenFolder(base), {QStringLiteral("dirlink"), QStringLiteral("sub")}));
    EXPECT_FALSE(QFileInfo::exists(outside.filePath(QStringLiteral("sub"))));
    // A link where the file goes is removed, not written through.
    EXPECT_TRUE(WriteFileBelow(OpenFolder(base), {QStringLiteral("filelink")}, "new"));
    EXPECT_FALSE(QFileInfo(base + QStringLiteral("/filelink")).isSymLink());
    EXPECT_EQ(ReadAll(victim), QByteArray("keep"));
    // Reading does not follow links either.
    ASSERT_TRUE(QFile::link(victim, base + QStringLiteral("/readlink")));
    EXPECT_FALSE(ReadFileBelow(OpenFolder(base), {QStringLiteral("readlink")}, 100).has_value());
    EXPECT_FALSE(ReadFileBelow(OpenFolder(base), {QStringLiteral("dirlink"), QStringLiteral("victim")}, 100).has_value());

    for (const QStringList& names : {QStringList{QStringLiteral("..")}, QStringList{QStringLiteral("a"), QString()},
                                     QStringList{QStringLiteral("a/b")}, QStringList{QStringLiteral(".")}, QStringList{}}) {
        SCOPED_TRACE(names.join(QLatin1Char('|')).toStdString());
        EXPECT_FALSE(WriteFileBelow(OpenFolder(base), names, "x"));
        EXPECT_FALSE(ReadFileBelow(OpenFolder(base), names, 100).has_value());
    }
}

// A write that fails leaves the copy that was there, and nothing else: by a file-size limit (which
// binds root too) or a folder in the file's place.
TEST_F(TempFolderTest, AFailedWriteLeavesTheEarlierCopy)
{
    const QString base = home.path();
    const QString file = base + QStringLiteral("/SettingFiles.zip");
    const QByteArray big(64 * 1024, 'n');
    const struct {
        const char* what;
        bool folderInPlace;
    } cases[] = {{"past the file-size limit", false}, {"a folder in its place", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(base).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(base));
        if (c.folderInPlace) {
            ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/inside")));
        } else {
            ASSERT_TRUE(WriteFile(file, "old"));
        }
        const QStringList before = Listing(base);
        struct rlimit oldLimit {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
        struct rlimit limit = oldLimit;
        if (!c.folderInPlace)
            limit.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        QString why;
        const bool written = WriteFileBelow(OpenFolder(base), {QStringLiteral("SettingFiles.zip")}, big, &why);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &oldLimit), 0);

        EXPECT_FALSE(written);
        EXPECT_TRUE(why.contains(file)) << why.toStdString();
        EXPECT_EQ(Listing(base), before);
        if (!c.folderInPlace) {
            EXPECT_EQ(ReadAll(file), QByteArray("old"));
        }
    }
}

TEST_F(TempFolderTest, ReadingMatchesNamesWithoutRegardToCase)
{
    const QString base = home.path();
    ASSERT_TRUE(WriteFileBelow(OpenFolder(base), {QStringLiteral("Settings"), QStringLiteral("image"), QStringLiteral("start.bmp")}, "lower"));
    ASSERT_TRUE(WriteFileBelow(OpenFolder(base), {QStringLiteral("Settings"), QStringLiteral("image"), QStringLiteral("Exit.bmp")}, "exact"));
    ASSERT_TRUE(WriteFileBelow(OpenFolder(base), {QStringLiteral("Settings"), QStringLiteral("image"), QStringLiteral("EXIT.BMP")}, "upper"));

    const QStringList start{QStringLiteral("settings"), QStringLiteral("Image"), QStringLiteral("Start.bmp")};
    EXPECT_EQ(ReadFileBelow(OpenFolder(base), start, 100, true), QByteArray("lower"));
    EXPECT_FALSE(ReadFileBelow(OpenFolder(base), start, 100, false).has_value());
    // The name as written wins over one that differs in case.
    EXPECT_EQ(ReadFileBelow(OpenFolder(base), {QStringLiteral("Settings"), QStringLiteral("image"), QStringLiteral("Exit.bmp")}, 100, true),
              QByteArray("exact"));
    // Past the size limit: not read.
    EXPECT_FALSE(ReadFileBelow(OpenFolder(base), start, 4, true).has_value());
}

TEST_F(TempFolderTest, APipeInAFilesPlaceDoesNotHoldTheReader)
{
    const QString pipe = home.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QString why;
    EXPECT_FALSE(ReadFileBelow(OpenFolder(home.path()), {QStringLiteral("pipe")}, 100, false, &why).has_value());
    EXPECT_TRUE(why.contains(QLatin1String("not a plain file"))) << why.toStdString();
}

TEST(DefaultIspPassword, IsTheBuildSetting)
{
    EXPECT_EQ(DefaultIspPassword(), QStringLiteral(KV_DEFAULT_ISP_PASSWORD));
}
