// The temporary folder and the files below it, reached without following links.
#include "guarded_path.h"
#include "builtin_resources.h"
#include "temp_folder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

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

TEST_F(TempFolderTest, AFolderOthersCouldChangeIsRefused)
{
    QTemporaryDir real;
    struct Case {
        const char* what;
        std::function<bool()> prepare;
        const char* why;
    };
    const Case cases[] = {
        {"writable by everyone", [this] { return QDir().mkdir(folder()) && ::chmod(QFile::encodeName(folder()).constData(), 0777) == 0; },
         "may be written by other users"},
        {"writable by the group", [this] { return QDir().mkdir(folder()) && ::chmod(QFile::encodeName(folder()).constData(), 0770) == 0; },
         "may be written by other users"},
        {"a link to a folder", [&] { return QFile::link(real.path(), folder()); }, "open folder"},
        {"a plain file", [this] { return WriteFile(folder(), "x"); }, "open folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(folder());
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(c.prepare());
        QString why;
        EXPECT_EQ(GetTempPath(&why).path, QString());
        EXPECT_TRUE(why.contains(QLatin1String(c.why))) << why.toStdString();
    }
    QFile::remove(folder());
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

// Who may write the parent does not matter: the folder itself is checked. With umask 002 and a
// group of one's own, ~/.cache is often 0775.
TEST_F(TempFolderTest, AParentOfTheUsersIsUsedWhoeverMayWriteIt)
{
    const QByteArray parent = QFile::encodeName(home.path());
    for (const mode_t mode : {mode_t(0775), mode_t(0777), mode_t(01777), mode_t(0700)}) {
        SCOPED_TRACE(mode);
        QDir(folder()).removeRecursively();
        ASSERT_EQ(::chmod(parent.constData(), mode), 0);
        QString why;
        const OpenedFolder temp = GetTempPath(&why);
        EXPECT_TRUE(temp.isOpen()) << why.toStdString();
        EXPECT_EQ(temp.path, folder() + QLatin1Char('/'));
        EXPECT_EQ(ModeOf(folder()), mode_t(0700));
        struct stat st {};
        ASSERT_EQ(::fstat(temp.fd.get(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
    ASSERT_EQ(::chmod(parent.constData(), 0700), 0);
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
        {"XDG_CACHE_HOME missing: .cache made in HOME", missing, userHome.path(), accountHome.path(), inHome, false},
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
            EXPECT_EQ(ModeOf(QFileInfo(QDir::cleanPath(c.temp)).path()), mode_t(0700));  // .cache, made
        } else {
            EXPECT_TRUE(why.contains(QLatin1String("belongs to another user"))) << why.toStdString();
        }
        EXPECT_EQ(Listing(others.path()) + Listing(othersBare.path()), before);
        EXPECT_FALSE(QFileInfo::exists(missing));
    }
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
