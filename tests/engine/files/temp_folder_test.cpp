// The temporary folder and the files below it, reached without following links.
#include "guarded_path.h"
#include "builtin_resources.h"
#include "temp_folder.h"

#include <QDir>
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

// XDG_CACHE_HOME pointed at a folder of the test's own.
class TempFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        m_oldCache = qgetenv("XDG_CACHE_HOME");
        m_hadCache = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path()));
        SetTempPathOverride(QString());
    }
    void TearDown() override
    {
        if (m_hadCache)
            qputenv("XDG_CACHE_HOME", m_oldCache);
        else
            qunsetenv("XDG_CACHE_HOME");
        SetTempPathOverride(QString());
    }
    QString folder() const { return home.filePath(QStringLiteral("kv-isp")); }

    QTemporaryDir home;

private:
    QByteArray m_oldCache;
    bool m_hadCache = false;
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

// su without - keeps the caller's XDG_CACHE_HOME: the parent may be another user's folder.
TEST_F(TempFolderTest, AParentOthersCouldChangeIsRefused)
{
    const QByteArray parent = QFile::encodeName(home.path());
    const struct {
        const char* what;
        mode_t mode;
        uid_t owner;
        const char* why;  // nullptr: accepted
    } cases[] = {
        {"another user's", 0755, 65534, "belongs to another user"},
        {"writable by everyone", 0777, 0, "may be written by other users"},
        {"writable by the group", 0775, 0, "may be written by other users"},
        {"writable by everyone, but sticky", 01777, 0, nullptr},
        {"the user's own", 0700, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != 0 && ::geteuid() != 0) {
            std::cout << "[  SKIPPED ] " << c.what << ": needs root\n";
            continue;
        }
        const uid_t owner = c.owner != 0 ? c.owner : ::geteuid();
        ASSERT_EQ(::chown(parent.constData(), owner, owner), 0);
        ASSERT_EQ(::chmod(parent.constData(), c.mode), 0);
        QString why;
        const OpenedFolder temp = GetTempPath(&why);
        EXPECT_EQ(temp.isOpen(), c.why == nullptr);
        if (c.why) {
            EXPECT_TRUE(why.contains(QLatin1String(c.why))) << why.toStdString();
            EXPECT_TRUE(why.contains(home.path())) << why.toStdString();
        }
    }
    ASSERT_EQ(::chown(parent.constData(), ::geteuid(), ::getegid()), 0);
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
