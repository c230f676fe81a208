// Root started with another user's home (`sudo -E`): what Qt and its dialogs write lands in root's
// own home. Qt takes its folders once per process, so the dialog runs in a process of its own.
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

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

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), others.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), others.filePath(QStringLiteral(".cache")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), others.filePath(QStringLiteral(".local/share")));
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(KV_OPEN_DIALOG_PROBE), {account.path()});
    ASSERT_TRUE(probe.waitForFinished(60000));
    const std::string errors = probe.readAllStandardError().toStdString();
    ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit) << errors;
    ASSERT_EQ(probe.exitCode(), 0) << errors;

    EXPECT_EQ(OwnedListing(others.path()), before);
    // The dialog kept its settings, in root's own home.
    EXPECT_TRUE(QFile::exists(account.filePath(QStringLiteral(".config/QtProject.conf"))));
}

}  // namespace
