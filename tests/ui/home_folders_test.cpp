// Root started with another user's home (`sudo -E`): what Qt and its dialogs write lands in root's
// own home. Qt takes its folders once per process, so the dialog runs in a process of its own.
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kOtherUser = 65534;

// The folder and everything below it, each with its owner, mode, inode, size and time of change:
// a file rewritten, given away or added shows. One line each.
std::string OwnedListing(const QString& folder)
{
    QStringList lines;
    const auto add = [&lines](const QString& path) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            lines << path + QStringLiteral(" (gone)");
            return;
        }
        lines << QStringLiteral("%1 uid=%2 gid=%3 mode=%4 inode=%5 size=%6 mtime=%7.%8")
                     .arg(path)
                     .arg(st.st_uid)
                     .arg(st.st_gid)
                     .arg(st.st_mode, 0, 8)
                     .arg(st.st_ino)
                     .arg(st.st_size)
                     .arg(st.st_mtim.tv_sec)
                     .arg(st.st_mtim.tv_nsec);
    };
    add(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        add(it.next());
    lines.sort();
    return lines.join(QLatin1Char('\n')).toStdString();
}

// Runs the probe with these variables over the test's own: "" when it showed and closed the dialog,
// else what went wrong.
std::string RunProbe(const std::vector<std::pair<QString, QString>>& variables, const QString& accountHome)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const auto& [name, value] : variables)
        environment.insert(name, value);
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(KV_OPEN_DIALOG_PROBE), {accountHome});
    if (!probe.waitForFinished(60000))
        return "the probe did not finish";
    const std::string errors = probe.readAllStandardError().toStdString();
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return "the probe failed: " + errors;
    return std::string();
}

TEST(HomeFolders, RootLeavesAnotherUsersHomeAloneWhenTheOpenDialogCloses)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the home away";
    QTemporaryDir others;   // the caller's home, as `sudo -E` passes it on
    QTemporaryDir account;  // root's own, as the password database gives it
    ASSERT_TRUE(others.isValid() && account.isValid());
    const QString config = others.filePath(QStringLiteral(".config"));
    const QString settings = others.filePath(QStringLiteral(".config/QtProject.conf"));
    ASSERT_TRUE(QDir().mkdir(config));
    {
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_GT(file.write("[FileDialog]\nviewMode=Detail\n"), 0);
    }
    for (const QString& path : {others.path(), config, settings}) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), path == settings ? 0644 : 0755), 0);
    }
    const std::string before = OwnedListing(others.path());

    ASSERT_EQ(RunProbe({{QStringLiteral("HOME"), others.path()},
                        {QStringLiteral("XDG_CONFIG_HOME"), config},
                        {QStringLiteral("XDG_CACHE_HOME"), others.filePath(QStringLiteral(".cache"))},
                        {QStringLiteral("XDG_DATA_HOME"), others.filePath(QStringLiteral(".local/share"))}},
                       account.path()),
              "");

    EXPECT_EQ(OwnedListing(others.path()), before);
    // The dialog kept its settings, in root's own home.
    EXPECT_TRUE(QFile::exists(account.filePath(QStringLiteral(".config/QtProject.conf"))));
}

// Root's own folder that everyone may write, as XDG_CONFIG_HOME=/tmp under `sudo -E`: another user
// has put a link where Qt keeps its settings, to a file of root's. Qt writes to root's own home.
TEST(HomeFolders, RootWritesNothingIntoAFolderThatEveryoneMayWrite)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    QTemporaryDir shared;   // as /tmp
    QTemporaryDir rootOwn;  // a file of root's that the link leads to
    QTemporaryDir account;  // root's own home, as the password database gives it
    ASSERT_TRUE(shared.isValid() && rootOwn.isValid() && account.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    const QString victim = rootOwn.filePath(QStringLiteral("shadow"));
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_GT(file.write("root:secret\n"), 0);
    }
    const QByteArray link = QFile::encodeName(shared.filePath(QStringLiteral("QtProject.conf")));
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), link.constData()), 0);
    ASSERT_EQ(::lchown(link.constData(), kOtherUser, kOtherUser), 0);
    const std::string before = OwnedListing(shared.path()) + "\n" + OwnedListing(rootOwn.path());

    ASSERT_EQ(RunProbe({{QStringLiteral("HOME"), account.path()}, {QStringLiteral("XDG_CONFIG_HOME"), shared.path()}},
                       account.path()),
              "");

    EXPECT_EQ(OwnedListing(shared.path()) + "\n" + OwnedListing(rootOwn.path()), before);
    EXPECT_TRUE(QFile::exists(account.filePath(QStringLiteral(".config/QtProject.conf"))));
}

}  // namespace
