// A whole file saved under a name the user gives: created, or put in place of the user's own file,
// and nothing else, whatever stands at the name.
#include "file_error.h"
#include "new_file.h"
#include "whole_file.h"

#include "files_test_support.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <functional>

#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kOld = "old content\n";
const QByteArray kNew = "new content, longer than the old\n";

QByteArray Encoded(const QString& path)
{
    return QFile::encodeName(path);
}

struct stat StatOf(const QString& path)
{
    struct stat st {};
    ::lstat(Encoded(path).constData(), &st);
    return st;
}

class WholeFileTest : public FilesTest {
protected:
    // The names in the test's folder, the hidden ones of a save included.
    QStringList names() const { return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }
};

TEST_F(WholeFileTest, IsCreatedOrPutInPlaceOfTheUsersOwnFileOnly)
{
    const struct {
        const char* what;
        std::function<void(const QString& at)> make;  // what stands at the name; null: nothing
        const char* refusal;                          // in the message; null: saved
        bool needsRoot = false;                       // to give a file away
    } cases[] = {
        {"nothing", nullptr, nullptr},
        {"the user's own file",
         [this](const QString& at) { ::chmod(Encoded(write(QFileInfo(at).fileName(), kOld)).constData(), 0640); }, nullptr},
        {"the user's own link to the user's own file",
         [this](const QString& at) { ::symlink(Encoded(write(QStringLiteral("target"), kOld)).constData(), Encoded(at).constData()); },
         "a symbolic link"},
        {"a link that leads nowhere",
         [this](const QString& at) { ::symlink(Encoded(path(QStringLiteral("target"))).constData(), Encoded(at).constData()); },
         "a symbolic link"},
        {"a file with another name",
         [this](const QString& at) { ::link(Encoded(write(QStringLiteral("target"), kOld)).constData(), Encoded(at).constData()); },
         "more than one name"},
        {"a file its owner marked read-only",
         [this](const QString& at) { ::chmod(Encoded(write(QFileInfo(at).fileName(), kOld)).constData(), 0444); },
         "read-only"},
        {"a folder", [](const QString& at) { QDir().mkdir(at); }, "Is a directory"},
        {"a FIFO", [](const QString& at) { ::mkfifo(Encoded(at).constData(), 0600); }, "Not a regular file"},
        {"another user's file",
         [this](const QString& at) { ::chown(Encoded(write(QFileInfo(at).fileName(), kOld)).constData(), 65534, 65534); },
         "another user's file", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        const QString at = path(QStringLiteral("saved.KV8"));
        QFile::remove(path(QStringLiteral("target")));
        if (c.make)
            c.make(at);
        const struct stat before = StatOf(at);
        QString why;
        const bool saved = SaveWholeFile(at, kNew, &why);
        EXPECT_EQ(saved, c.refusal == nullptr) << why.toStdString();
        if (saved) {
            EXPECT_EQ(read(at), kNew);
            EXPECT_TRUE(S_ISREG(StatOf(at).st_mode));
            if (c.make) {  // the old file's mode, on a new file
                EXPECT_EQ(StatOf(at).st_mode, before.st_mode);
            }
        } else {
            EXPECT_TRUE(why.contains(at)) << why.toStdString();
            EXPECT_TRUE(why.contains(QString::fromLatin1(c.refusal))) << why.toStdString();
            const struct stat after = StatOf(at);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            if (S_ISREG(after.st_mode)) {
                EXPECT_EQ(read(at), kOld);
            }
            EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("target"))) && read(path(QStringLiteral("target"))) != kOld);
        }
        // Nothing left beside it.
        EXPECT_EQ(names().filter(QStringLiteral(".kv-")), QStringList());
        if (QFileInfo(at).isDir())
            QDir(at).removeRecursively();
        else
            ::unlink(Encoded(at).constData());
    }
}

// The access ACL of path in its text form; empty where there is none to be read.
QByteArray AclText(const QString& path)
{
    const acl_t acl = ::acl_get_file(Encoded(path).constData(), ACL_TYPE_ACCESS);
    if (!acl)
        return QByteArray();
    char* text = ::acl_to_text(acl, nullptr);
    const QByteArray copy(text ? text : "");
    ::acl_free(text);
    ::acl_free(acl);
    return copy;
}

// A file replaced keeps who may use it: its owner, group, mode and access ACL. Without the ACL, its
// mask would become the group's own access.
TEST_F(WholeFileTest, AReplacedFileKeepsItsGroupModeAndAcl)
{
    const QString own = write(QStringLiteral("acl.KV8"), kOld);
    const acl_t acl = ::acl_from_text("u::rw-,u:65534:rw-,g::---,m::rw-,o::---");
    ASSERT_NE(acl, nullptr);
    const bool set = ::acl_set_file(Encoded(own).constData(), ACL_TYPE_ACCESS, acl) == 0;
    ::acl_free(acl);
    if (!set && (errno == ENOTSUP || errno == EOPNOTSUPP))
        GTEST_SKIP() << "the file system keeps no ACL";
    ASSERT_TRUE(set);
    const struct stat before = StatOf(own);
    const QByteArray rules = AclText(own);
    ASSERT_TRUE(rules.contains("mask::rw-")) << rules.toStdString();
    QString why;
    ASSERT_TRUE(SaveWholeFile(own, kNew, &why)) << why.toStdString();
    EXPECT_EQ(read(own), kNew);
    const struct stat after = StatOf(own);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(AclText(own), rules);
    EXPECT_EQ(names().filter(QStringLiteral(".kv-")), QStringList());
}

// A write that fails (a full disk) leaves what stood at the name as it was, and no new file.
TEST_F(WholeFileTest, AFailedSaveLeavesTheOldFileWhole)
{
    SetWriteFault([](int) { return ENOSPC; });
    const QString own = write(QStringLiteral("own.KV8"), kOld);
    QString why;
    EXPECT_FALSE(SaveWholeFile(own, kNew, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("No space left"))) << why.toStdString();
    EXPECT_FALSE(SaveWholeFile(path(QStringLiteral("new.KV8")), kNew, &why));
    SetWriteFault(nullptr);
    EXPECT_EQ(read(own), kOld);
    EXPECT_EQ(names(), QStringList{QStringLiteral("own.KV8")});
}

}  // namespace
