// Files from outside, as another local user would attack them while the tool runs as root: links
// they plant, files they swap in between a read and a write, files that never end; and the links of
// a teammate, which must keep working.
#include "file_error.h"
#include "file_rewrite.h"
#include "guarded_path.h"
#include "hex_bin_file.h"
#include "input_file.h"
#include "intel_hex.h"
#include "kv8_file.h"
#include "private_profile.h"
#include "rolling_code.h"

#include "chip_catalogue.h"
#include "files_test_support.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;
constexpr uid_t kThirdUser = 65533;  // no account

const QByteArray kSettings = "[Rolling Code]\r\nAddress=0x10\r\nWord_Length=1\r\nCount=0001\r\nStep=0001\r\n";
const QByteArray kRootOnly = "root:secret\n";
const QByteArray kOthersText = "#!/bin/sh\n[Rolling Code]\nCount=0001\n";

QByteArray Encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// A symbolic link as the given user would have made it.
bool LinkOwnedBy(const QString& target, const QString& link, uid_t user)
{
    return ::symlink(Encoded(target).constData(), Encoded(link).constData()) == 0
           && ::lchown(Encoded(link).constData(), user, user) == 0;
}

bool WriteOwnedBy(const QString& path, const QByteArray& bytes, uid_t user, mode_t mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return ::chown(Encoded(path).constData(), user, user) == 0 && ::chmod(Encoded(path).constData(), mode) == 0;
}

bool FolderOwnedBy(const QString& path, uid_t user, mode_t mode)
{
    return QDir().mkpath(path) && ::chown(Encoded(path).constData(), user, user) == 0
           && ::chmod(Encoded(path).constData(), mode) == 0;
}

// The test runs as another user while it lives.
class EffectiveUser {
public:
    explicit EffectiveUser(uid_t user) : m_set(::seteuid(user) == 0) {}
    ~EffectiveUser()
    {
        if (m_set)
            ::seteuid(0);
    }
    EffectiveUser(const EffectiveUser&) = delete;
    EffectiveUser& operator=(const EffectiveUser&) = delete;
    bool isSet() const { return m_set; }

private:
    bool m_set;
};

class HookGuard {
public:
    explicit HookGuard(std::function<void()> hook) { RewritableFile::setBeforeRewriteHook(std::move(hook)); }
    ~HookGuard() { RewritableFile::setBeforeRewriteHook(nullptr); }
};

// A folder that another user owns and everyone may write (a shared firmware folder), and one that
// only root may enter.
class AttackedFolder : public FilesTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the tool is attacked while it runs as root";
        ASSERT_TRUE(QDir().mkpath(shared()) && QDir().mkpath(rootOnly()));
        ASSERT_EQ(::chmod(Encoded(m_dir.path()).constData(), 0755), 0);
        ASSERT_EQ(::chown(Encoded(shared()).constData(), kOtherUser, kOtherGroup), 0);
        ASSERT_EQ(::chmod(Encoded(shared()).constData(), 0777), 0);
        ASSERT_EQ(::chmod(Encoded(rootOnly()).constData(), 0700), 0);
        ASSERT_TRUE(WriteOwnedBy(secret(), kRootOnly, 0, 0600));
    }

    QString shared() const { return path(QStringLiteral("shared")); }
    QString rootOnly() const { return path(QStringLiteral("root-only")); }
    QString secret() const { return rootOnly() + QStringLiteral("/secret"); }
    QString ini() const { return shared() + QStringLiteral("/fw.INI"); }
};

// Each attack runs against both writers of the INI file: a key written (the Rolling Code dialog's OK)
// and a run's increment.
TEST_F(AttackedFolder, TheIniIsWrittenOnlyWhenItIsTheUsersFile)
{
    const QString missing = rootOnly() + QStringLiteral("/new.INI");
    const QString own = rootOnly() + QStringLiteral("/own.INI");
    const QString theirs = shared() + QStringLiteral("/theirs.INI");
    const QString theirsMissing = shared() + QStringLiteral("/new.INI");
    const QString thirds = shared() + QStringLiteral("/thirds.INI");
    const QString swapIn = shared() + QStringLiteral("/swap");
    const struct {
        const char* name;
        std::function<bool()> prepare;
        std::function<void()> betweenReadAndWrite;
        const QString* written;  // the file written, nullptr: refused
    } cases[] = {
        {"another user's link to a root-only file", [&] { return LinkOwnedBy(secret(), ini(), kOtherUser); }, nullptr,
         nullptr},
        {"another user's link to a missing file in a root-only folder",
         [&] { return LinkOwnedBy(missing, ini(), kOtherUser); }, nullptr, nullptr},
        // Nothing is made through another user's link, even where that user could make it.
        {"another user's link to a missing file in their own folder",
         [&] { return LinkOwnedBy(theirsMissing, ini(), kOtherUser); }, nullptr, nullptr},
        {"the caller's own link", [&] { return WriteOwnedBy(own, kSettings, 0, 0600) && LinkOwnedBy(own, ini(), 0); },
         nullptr, &own},
        {"another user's link to their own file",
         [&] { return WriteOwnedBy(theirs, kSettings, kOtherUser, 0644) && LinkOwnedBy(theirs, ini(), kOtherUser); },
         nullptr, &theirs},
        // A write keeps the owner rule: that the link's owner may read (or write) the file is not enough.
        {"another user's link to a third user's file that everyone may write",
         [&] { return WriteOwnedBy(thirds, kSettings, kThirdUser, 0666) && LinkOwnedBy(thirds, ini(), kOtherUser); },
         nullptr, nullptr},
        {"a link renamed over the file between the read and the write",
         [&] { return WriteOwnedBy(ini(), kSettings, kOtherUser, 0666) && LinkOwnedBy(secret(), swapIn, kOtherUser); },
         [&] { ::rename(Encoded(swapIn).constData(), Encoded(ini()).constData()); }, nullptr},
        {"another file renamed over it between the read and the write",
         [&] { return WriteOwnedBy(ini(), kSettings, kOtherUser, 0666) && WriteOwnedBy(swapIn, kOthersText, kOtherUser, 0666); },
         [&] { ::rename(Encoded(swapIn).constData(), Encoded(ini()).constData()); }, nullptr},
    };
    const struct {
        const char* name;
        std::function<bool(QString*)> write;
    } writers[] = {
        {"key written", [&](QString* why) { return WritePrivateProfileString(u"Rolling Code", u"Count", u"0002", ini(), why); }},
        {"increment", [&](QString* why) { return IncrementRollingCode(ini(), KIND_KV8F6130, why); }},
    };
    for (const auto& writer : writers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(writer.name) + ": " + c.name);
            for (const QString& f : {ini(), swapIn, missing, own, theirs, theirsMissing, thirds})
                QFile::remove(f);
            ASSERT_TRUE(c.prepare());
            QString why;
            bool written = false;
            {
                const HookGuard hook(c.betweenReadAndWrite);
                written = writer.write(&why);
            }
            EXPECT_EQ(written, c.written != nullptr) << why.toStdString();
            EXPECT_EQ(read(secret()), kRootOnly);
            if (QFileInfo::exists(thirds)) {
                EXPECT_EQ(read(thirds), kSettings);
            }
            EXPECT_FALSE(QFileInfo::exists(missing));
            EXPECT_FALSE(QFileInfo::exists(theirsMissing));
            if (c.written) {
                EXPECT_EQ(GetPrivateProfileString(u"Rolling Code", u"Count", QString(), 260, *c.written), QStringLiteral("0002"));
                EXPECT_TRUE(QFileInfo(ini()).isSymLink());
                continue;
            }
            EXPECT_FALSE(why.isEmpty());
            if (c.betweenReadAndWrite) {
                EXPECT_TRUE(why.contains(QLatin1String("changed while it was being updated"))) << why.toStdString();
                // What was swapped in is left as it came, and nothing new is made beside it.
                struct stat now {};
                ASSERT_EQ(::lstat(Encoded(ini()).constData(), &now), 0);
                EXPECT_EQ(now.st_uid, kOtherUser);
                if (S_ISREG(now.st_mode)) {
                    EXPECT_EQ(read(ini()), kOthersText);
                }
                EXPECT_EQ(QDir(shared()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                          QStringList{QStringLiteral("fw.INI")});
            } else {
                EXPECT_TRUE(why.contains(QLatin1String("another user owns"))) << why.toStdString();
                EXPECT_TRUE(why.contains(ini())) << why.toStdString();
            }
        }
    }
}

TEST_F(AttackedFolder, StartRefusesALinkThatAnotherUserOwns)
{
    ASSERT_TRUE(LinkOwnedBy(secret(), ini(), kOtherUser));
    const RollingCodeSettings settings = LoadRollingCodeSettings(ini());
    EXPECT_TRUE(settings.refusal.startsWith(QLatin1String("Rolling code settings refused: open ") + ini()))
        << settings.refusal.toStdString();
    EXPECT_TRUE(settings.Count.isEmpty());
}

// Acts as another user for one scope; root comes back at its end, a failed assertion included.
class ActingAs {
public:
    explicit ActingAs(uid_t user) : m_ok(user == 0 || ::seteuid(user) == 0) {}
    ~ActingAs()
    {
        if (::geteuid() != 0)
            (void)::seteuid(0);
    }
    bool ok() const { return m_ok; }

private:
    bool m_ok;
};

// In a sticky folder that others may write, by group or by world (as /tmp), another user can add an
// INI file beside the user's firmware file, or a hard link to one of the user's own files, but cannot
// replace the firmware file: such an INI file is not used, by any of its readers and writers, and
// nothing is taken from it. Whoever could have replaced the firmware file may keep one there, and
// folders of other kinds are as they were. Two names that differ only in case are never chosen
// between.
TEST_F(FilesTest, AnIniThatOnlyAnotherUserCouldHaveAddedIsNotUsed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other users";
    constexpr uid_t kUser = 4321;
    const QByteArray planted = "[Rolling Code]\r\nAddress=0x1000\r\nWord_Length=4\r\nCount=DEADBEEFCAFEBABE\r\nStep=0\r\n";
    const QByteArray settings = "[Rolling Code]\r\nAddress=0x10\r\nWord_Length=1\r\nCount=0001\r\nStep=0001\r\n";
    // PlantedLink: another user's symbolic link to their own INI file elsewhere. HardLink: a second
    // name of a settings file of the entry's owner elsewhere, as another user may add one.
    enum class Kind { Settings, Planted, PlantedLink, HardLink };
    struct Entry {
        const char* name;
        uid_t owner;
        Kind kind = Kind::Settings;
    };
    enum class Why { Used, Foreign, Linked, TwoNames };
    const struct {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t runner;
        uid_t firmwareOwner;
        std::vector<Entry> entries;
        const char* ini;  // the INI path that Load File finds beside the firmware file
        Why why;
    } cases[] = {
        {"another user's exact name beside the user's INI", 01777, 0, kUser, kUser,
         {{"fw.ini", kUser}, {"fw.INI", kOtherUser, Kind::Planted}}, "fw.INI", Why::Foreign},
        {"the same, root updating the user's firmware", 01777, 0, 0, kUser,
         {{"fw.ini", kUser}, {"fw.INI", kOtherUser, Kind::Planted}}, "fw.INI", Why::Foreign},
        {"another user's case variant beside the user's INI", 01777, 0, kUser, kUser,
         {{"fw.ini", kUser}, {"FW.ini", kOtherUser, Kind::Planted}}, "fw.INI", Why::TwoNames},
        {"another user's link to their own INI in their own folder", 01777, 0, kUser, kUser,
         {{"fw.INI", kOtherUser, Kind::PlantedLink}}, "fw.INI", Why::Foreign},
        {"a hard link to the user's own file", 01777, 0, kUser, kUser, {{"fw.INI", kUser, Kind::HardLink}}, "fw.INI",
         Why::Linked},
        {"the user's own", 01777, 0, kUser, kUser, {{"fw.INI", kUser}}, "fw.INI", Why::Used},
        {"the user's own, its one case variant", 01777, 0, kUser, kUser, {{"Fw.ini", kUser}}, "Fw.ini", Why::Used},
        {"root's, the user running", 01777, 0, kUser, kUser, {{"fw.INI", 0}}, "fw.INI", Why::Used},
        {"the firmware owner's, root running", 01777, 0, 0, kUser, {{"fw.INI", kUser}}, "fw.INI", Why::Used},
        {"the folder owner's", 01777, kOtherUser, kUser, kUser, {{"fw.INI", kOtherUser}}, "fw.INI", Why::Used},
        // The kernel's protected_regular=2 counts a sticky folder that a group may write as shared.
        {"another member's in a sticky folder that a group may write", 03770, 0, 0, kUser,
         {{"fw.INI", kOtherUser}}, "fw.INI", Why::Foreign},
        {"a hard link to the user's own file in a sticky folder that a group may write", 03770, 0, kUser, kUser,
         {{"fw.INI", kUser, Kind::HardLink}}, "fw.INI", Why::Linked},
        {"another user's in a folder that everyone may write, not sticky", 0777, 0, 0, kUser,
         {{"fw.INI", kOtherUser}}, "fw.INI", Why::Used},
        {"the other user's own folder, root updating their firmware", 0755, kOtherUser, 0, kOtherUser,
         {{"fw.INI", kOtherUser}}, "fw.INI", Why::Used},
        {"a hard link of the user's in the user's own folder", 0755, kUser, kUser, kUser,
         {{"fw.INI", kUser, Kind::HardLink}}, "fw.INI", Why::Used},
    };
    ASSERT_EQ(::chmod(Encoded(m_dir.path()).constData(), 0755), 0);
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = path(QString::number(++row));
        const QString elsewhere = path(QString::number(row) + QStringLiteral("-theirs"));
        ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(elsewhere));
        ASSERT_EQ(::chown(Encoded(folder).constData(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod(Encoded(folder).constData(), c.folderMode), 0);
        ASSERT_EQ(::chown(Encoded(elsewhere).constData(), kOtherUser, kOtherUser), 0);
        const QString firmware = folder + QStringLiteral("/fw.KV8");
        ASSERT_TRUE(WriteOwnedBy(firmware, QByteArray(kKv8HeaderSize + 16, 'K'), c.firmwareOwner, 0644));
        std::vector<std::pair<QString, QByteArray>> files;
        for (const Entry& e : c.entries) {
            const QString name = folder + QLatin1Char('/') + QLatin1String(e.name);
            if (e.kind == Kind::PlantedLink) {
                const QString target = elsewhere + QStringLiteral("/fw.INI");
                ASSERT_TRUE(WriteOwnedBy(target, planted, kOtherUser, 0644));
                ASSERT_TRUE(LinkOwnedBy(target, name, kOtherUser));
                files.emplace_back(target, planted);
                continue;
            }
            if (e.kind == Kind::HardLink) {
                const QString target = elsewhere + QStringLiteral("/settings.INI");
                ASSERT_TRUE(WriteOwnedBy(target, settings, e.owner, 0666));
                ASSERT_EQ(::link(Encoded(target).constData(), Encoded(name).constData()), 0);
                files.emplace_back(target, settings);
                continue;
            }
            const QByteArray& bytes = e.kind == Kind::Planted ? planted : settings;
            // Writable by all, so that nothing but the rule can keep a writer out.
            ASSERT_TRUE(WriteOwnedBy(name, bytes, e.owner, 0666));
            files.emplace_back(name, bytes);
        }

        Kv8LoadOutcome loaded;
        RollingCodeSettings settings;
        std::vector<uint8_t> image(0x8400, 0xAB);
        bool injected = false;
        QString advanceWhy;
        bool advanced = false;
        bool saved = false;
        {
            const ActingAs runner(c.runner);
            ASSERT_TRUE(runner.ok());
            loaded = LoadKv8File(firmware, QString());
            settings = LoadRollingCodeSettings(loaded.iniPath, loaded.firmwareOwner);
            RollingCodeSession session(loaded.firmwareOwner);
            session.open(loaded.iniPath);
            if (c.why != Why::Used) {
                EXPECT_FALSE(session.isOpen());
                EXPECT_EQ(session.settings().refusal, settings.refusal.isEmpty() ? RollingCodeIniRefusal(loaded.iniPath)
                                                                                 : settings.refusal);
                settings = session.settings();
            }
            session.close();
            injected = InjectRollingCode(settings, false, image);
            advanced = IncrementRollingCode(loaded.iniPath, KIND_KV8F6130, &advanceWhy, loaded.firmwareOwner);
            saved = RollingCodeDialogSave(loaded.iniPath, 0, RollingCodeDialogTexts(),
                                          {QStringLiteral("0x10"), QStringLiteral("1"), QStringLiteral("0000 0000 0000 0005"),
                                           QStringLiteral("0000 0000 0000 0001")},
                                          loaded.firmwareOwner);
        }
        const QString ini = folder + QLatin1Char('/') + QLatin1String(c.ini);
        ASSERT_EQ(loaded.iniPath, ini);
        EXPECT_TRUE(loaded.rollingEnabled);
        EXPECT_EQ(loaded.firmwareOwner.uid, c.firmwareOwner);
        if (c.why == Why::Used) {
            EXPECT_EQ(settings.refusal, QString());
            EXPECT_EQ(settings.Count, QStringLiteral("0001"));
            EXPECT_TRUE(injected);
            EXPECT_TRUE(advanced) << advanceWhy.toStdString();
            EXPECT_TRUE(saved);
            EXPECT_TRUE(read(ini).contains("\r\nCount=0005\r\n")) << read(ini).toStdString();
            continue;
        }
        const QString refused = QStringLiteral("Rolling code settings refused: ");
        switch (c.why) {
        case Why::Foreign:
            EXPECT_TRUE(settings.refusal.startsWith(refused + QStringLiteral("open ") + ini + QStringLiteral(": ")))
                << settings.refusal.toStdString();
            if (c.entries.back().kind != Kind::PlantedLink) {
                EXPECT_TRUE(settings.refusal.endsWith(QStringLiteral(": another user's file in a folder that others may "
                                                                     "write is not used")))
                    << settings.refusal.toStdString();
            }
            break;
        case Why::Linked:
            EXPECT_EQ(settings.refusal, refused + QStringLiteral("open ") + ini + QStringLiteral(": a file with more than "
                                                                                               "one link in a folder that "
                                                                                               "others may write is not used"));
            break;
        case Why::TwoNames:
            EXPECT_EQ(settings.refusal, refused + folder + QStringLiteral("/FW.ini and ") + folder
                                            + QStringLiteral("/fw.ini differ only in letter case, so that neither is "
                                                             "taken for ")
                                            + ini + QLatin1Char('.'));
            break;
        case Why::Used:
            break;
        }
        EXPECT_TRUE(settings.Count.isEmpty());
        EXPECT_FALSE(injected);
        EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0xAB; }));
        EXPECT_FALSE(advanced);
        EXPECT_EQ(advanceWhy, settings.refusal);
        EXPECT_FALSE(saved);
        for (const auto& [name, bytes] : files)
            EXPECT_EQ(read(name), bytes) << name.toStdString();
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                  qsizetype(c.entries.size()) + 1);
    }
}

// The image readers take only a regular file, and never read past its size when it was opened.
TEST_F(FilesTest, ImageReadersTakeOnlyRegularFilesWithinTheirBound)
{
    const QByteArray hexText = ":0400100001020304E2\n";
    QByteArray kv8Bytes = QByteArray("KV8F6131 keyboard").leftJustified(kKv8HeaderSize, '\0') + QByteArray(16, '\x5A');
    enum class Kind { Fifo, Device, Proc, HugeSparse };
    const struct {
        const char* name;
        Kind kind;
        int64_t hexPlaced;
        bool binOpens;
        Kv8LoadOutcome::Result kv8;
    } cases[] = {
        {"a FIFO", Kind::Fifo, 0, false, Kv8LoadOutcome::Result::OpenFailed},
        {"a link to a character device", Kind::Device, 0, false, Kv8LoadOutcome::Result::OpenFailed},
        {"a link to a file of /proc", Kind::Proc, 0, true, Kv8LoadOutcome::Result::NotValid},
        // The KV8 file is read only as far as its cap; a HEX or binary file that large is refused.
        {"an 8 GiB sparse file", Kind::HugeSparse, 0, true, Kv8LoadOutcome::Result::Loaded},
    };
    std::vector<uint8_t> image(0x10000, 0x11);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* ext : {"hex", "bin", "KV8"}) {
            const QString file = path(QStringLiteral("fw.") + QLatin1String(ext));
            QFile::remove(file);
            switch (c.kind) {
            case Kind::Fifo:
                ASSERT_EQ(::mkfifo(Encoded(file).constData(), 0600), 0);
                break;
            case Kind::Device:
                ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), file));
                break;
            case Kind::Proc:
                ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/status"), file));
                break;
            case Kind::HugeSparse:
                write(QStringLiteral("fw.") + QLatin1String(ext), QLatin1String(ext) == QLatin1String("KV8") ? kv8Bytes : hexText);
                ASSERT_EQ(::truncate(Encoded(file).constData(), off_t(8) << 30), 0);
                break;
            }
        }
        QString refusal;
        const HexBinLoadOutcome hex = LoadHexOrBinFile(path(QStringLiteral("fw.hex")), image, &refusal);
        EXPECT_EQ(hex.loaded, c.hexPlaced);
        EXPECT_EQ(refusal.isEmpty(), c.kind != Kind::HugeSparse) << refusal.toStdString();
        EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0xFF; }));
        const HexBinLoadOutcome bin = LoadHexOrBinFile(path(QStringLiteral("fw.bin")), image);
        EXPECT_EQ(bin.loaded, 0);
        EXPECT_EQ(bin.iniUpdated, c.binOpens);
        EXPECT_EQ(LoadKv8File(path(QStringLiteral("fw.KV8")), QStringLiteral("KV8F6131 ")).result, c.kv8);
        if (c.kind == Kind::HugeSparse) {
            std::vector<uint8_t> kv8Image(0x8400, 0x11);
            EXPECT_EQ(ReloadKv8Image(path(QStringLiteral("fw.KV8")), kv8Image), std::optional<uint32_t>(0x8300));
            EXPECT_EQ(kv8Image[0], 0x5A);
        }
    }
}

TEST_F(AttackedFolder, ImageReadersRefuseALinkThatAnotherUserOwns)
{
    std::vector<uint8_t> image(0x10000, 0x11);
    for (const char* name : {"fw.hex", "fw.bin"}) {
        SCOPED_TRACE(name);
        const QString link = shared() + QLatin1Char('/') + QLatin1String(name);
        ASSERT_TRUE(LinkOwnedBy(secret(), link, kOtherUser));
        QString refusal;
        const HexBinLoadOutcome out = LoadHexOrBinFile(link, image, &refusal);
        EXPECT_EQ(out.loaded, 0);
        EXPECT_TRUE(refusal.contains(link)) << refusal.toStdString();
        EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0xFF; }));
    }
    const QString kv8 = shared() + QStringLiteral("/fw.KV8");
    ASSERT_TRUE(LinkOwnedBy(secret(), kv8, kOtherUser));
    QString why;
    const Kv8LoadOutcome out = LoadKv8File(kv8, QString(), &why);
    EXPECT_EQ(out.result, Kv8LoadOutcome::Result::OpenFailed);
    EXPECT_TRUE(why.contains(kv8)) << why.toStdString();
    std::vector<uint8_t> kv8Image(0x8400, 0x11);
    EXPECT_EQ(ReloadKv8Image(kv8, kv8Image), std::nullopt);
    EXPECT_EQ(kv8Image[0], 0x11);

    // A folder on the way that is another user's link is refused the same.
    const QString folderLink = shared() + QStringLiteral("/firmware");
    ASSERT_TRUE(LinkOwnedBy(rootOnly(), folderLink, kOtherUser));
    QString refusal;
    LoadHexOrBinFile(folderLink + QStringLiteral("/secret.bin"), image, &refusal);
    EXPECT_FALSE(refusal.isEmpty());
}

// Sets the access ACL of path from its text form ("u::rw-,u:65534:---,g::r--,m::r--,o::r--");
// false where the file system keeps none.
bool SetAccessAcl(const QString& path, const char* text)
{
    const acl_t acl = ::acl_from_text(text);
    if (!acl)
        return false;
    const bool set = ::acl_set_file(Encoded(path).constData(), ACL_TYPE_ACCESS, acl) == 0;
    ::acl_free(acl);
    return set;
}

std::vector<gid_t> GroupsOf(const passwd& account)
{
    std::vector<gid_t> groups(256);
    int count = int(groups.size());
    if (::getgrouplist(account.pw_name, account.pw_gid, groups.data(), &count) < 0)
        return {};
    groups.resize(size_t(count));
    return groups;
}

// An account other than root and `besides`, and a group that it is in only by the group database
// (not its primary one) and that `besides` is not in; nullopt when this system has none.
std::optional<std::pair<uid_t, gid_t>> AccountWithSupplementaryGroup(uid_t besides)
{
    const passwd* other = ::getpwuid(besides);
    const std::vector<gid_t> excluded = other ? GroupsOf(*other) : std::vector<gid_t>();
    std::optional<std::pair<uid_t, gid_t>> found;
    ::setpwent();
    while (const passwd* account = ::getpwent()) {
        if (found || account->pw_uid == 0 || account->pw_uid == besides)
            continue;
        for (const gid_t group : GroupsOf(*account)) {
            if (group != account->pw_gid && group != 0
                && std::find(excluded.begin(), excluded.end(), group) == excluded.end()) {
                found = std::make_pair(account->pw_uid, group);
                break;
            }
        }
    }
    ::endpwent();
    return found;
}

// A teammate's links work as far as the teammate may go: another user's link is followed for a read
// when its owner may search every folder after it and read what it leads to, and for nothing else.
// Every row is run by root and by the teammate who uploaded the builds, who may read all of them
// without a link: what refuses is the link rule, never the runner's own rights.
TEST_F(AttackedFolder, AnotherUsersLinkIsFollowedAsFarAsItsOwnerMayGo)
{
    constexpr uid_t kBuilder = kThirdUser;  // uploads the builds
    constexpr uid_t kFourthUser = 65532; // no account, so in no group
    const std::optional<std::pair<uid_t, gid_t>> grouped = AccountWithSupplementaryGroup(kOtherUser);
    const uid_t kGrouped = grouped ? grouped->first : kFourthUser;
    const gid_t kTeamGroup = grouped ? grouped->second : kFourthUser;
    const QByteArray theirs = ":0400100001020304E2\n";
    const QByteArray build = ":0400200005060708B2\n";
    const QString releases = shared() + QStringLiteral("/releases");
    const QString v2 = releases + QStringLiteral("/v2");
    const QString firmware = v2 + QStringLiteral("/fw.hex");
    const QString inRootFolder = rootOnly() + QStringLiteral("/theirs.hex");
    const QString publicFile = path(QStringLiteral("public.hex"));
    const QString rootsLink = path(QStringLiteral("roots.hex"));
    const QString rootsLinkToSecret = path(QStringLiteral("to-secret.hex"));
    ASSERT_TRUE(FolderOwnedBy(releases, kOtherUser, 0755) && FolderOwnedBy(v2, kOtherUser, 0755));
    ASSERT_TRUE(WriteOwnedBy(firmware, theirs, kOtherUser, 0644));
    ASSERT_TRUE(WriteOwnedBy(inRootFolder, theirs, kOtherUser, 0644));
    ASSERT_TRUE(WriteOwnedBy(publicFile, kRootOnly, 0, 0644));
    ASSERT_TRUE(LinkOwnedBy(firmware, rootsLink, 0) && LinkOwnedBy(secret(), rootsLinkToSecret, 0));

    // The builder's uploads: a readable build, a private file, a private folder, files for groups.
    const auto in = [&](const char* name) { return shared() + QLatin1Char('/') + QLatin1String(name); };
    const auto owned = [](const QString& file, uid_t user, gid_t group, mode_t mode) {
        return ::chown(Encoded(file).constData(), user, group) == 0 && ::chmod(Encoded(file).constData(), mode) == 0;
    };
    ASSERT_TRUE(FolderOwnedBy(in("builds"), kBuilder, 0755) && FolderOwnedBy(in("builds/v5"), kBuilder, 0755));
    ASSERT_TRUE(WriteOwnedBy(in("builds/v5/fw.hex"), build, kBuilder, 0644));
    ASSERT_TRUE(WriteOwnedBy(in("builds/v5/private.hex"), build, kBuilder, 0600));
    ASSERT_TRUE(FolderOwnedBy(in("builder-only"), kBuilder, 0700));
    ASSERT_TRUE(WriteOwnedBy(in("builder-only/fw.hex"), build, kBuilder, 0644));
    // The teammate's own group (primary, from the password database) may read it.
    ASSERT_TRUE(WriteOwnedBy(in("builds/v5/team.hex"), build, kBuilder, 0640));
    ASSERT_TRUE(owned(in("builds/v5/team.hex"), kBuilder, kOtherGroup, 0640));
    // A group that only the group database puts the grouped account in, on the file and its folder.
    ASSERT_TRUE(FolderOwnedBy(in("group-only"), kBuilder, 0750) && owned(in("group-only"), kBuilder, kTeamGroup, 0750));
    ASSERT_TRUE(WriteOwnedBy(in("group-only/fw.hex"), build, kBuilder, 0640));
    ASSERT_TRUE(owned(in("group-only/fw.hex"), kBuilder, kTeamGroup, 0640));
    // A group whose number is that of an owner without an account.
    ASSERT_TRUE(WriteOwnedBy(in("builds/v5/numbered.hex"), build, kBuilder, 0640));
    ASSERT_TRUE(owned(in("builds/v5/numbered.hex"), kBuilder, kFourthUser, 0640));
    // With an access ACL whose owning group the teammate is not in, and that names another user,
    // the other entry decides for the teammate. A folder is read through its O_PATH descriptor.
    bool acls = true;
    const auto withAcl = [&](const QString& name, bool folder, const char* acl) {
        const bool made = folder ? FolderOwnedBy(name, kBuilder, 0750) : WriteOwnedBy(name, build, kBuilder, 0640);
        acls = acls && made && owned(name, kBuilder, 0, folder ? 0750 : 0640) && SetAccessAcl(name, acl);
        return made;
    };
    ASSERT_TRUE(withAcl(in("builds/v5/acl-shut.hex"), false, "u::rw-,u:4321:r--,g::r--,m::r--,o::---"));
    ASSERT_TRUE(withAcl(in("builds/v5/acl-open.hex"), false, "u::rw-,u:4321:r--,g::r--,m::r--,o::r--"));
    ASSERT_TRUE(withAcl(in("acl-folder"), true, "u::rwx,u:4321:r-x,g::r-x,m::r-x,o::---"));
    ASSERT_TRUE(WriteOwnedBy(in("acl-folder/fw.hex"), build, kBuilder, 0644));

    enum class Needs { Nothing, Acls, Group };
    const struct {
        const char* name;
        std::vector<std::tuple<QString, const char*, uid_t>> links;  // target, link in shared, owner
        QString opened;
        const QByteArray* read;  // nullptr: refused
        Needs needs = Needs::Nothing;
    } cases[] = {
        {"a teammate's link to the teammate's file", {{firmware, "fw.hex", kOtherUser}}, in("fw.hex"), &theirs},
        {"a teammate's latest -> v2 on the way", {{QStringLiteral("v2"), "releases/latest", kOtherUser}},
         in("releases/latest/fw.hex"), &theirs},
        {"a chain of the teammate's links", {{in("hop.hex"), "chain.hex", kOtherUser}, {firmware, "hop.hex", kOtherUser}},
         in("chain.hex"), &theirs},
        {"root's link to a teammate's file", {}, rootsLink, &theirs},
        // A build that another teammate uploaded, readable by all: the team's `latest` works.
        {"a teammate's link to another teammate's readable build", {{in("builds/v5/fw.hex"), "latest.hex", kOtherUser}},
         in("latest.hex"), &build},
        {"a teammate's latest -> v5 on the way to another teammate's build",
         {{QStringLiteral("builds/v5"), "latest", kOtherUser}}, in("latest/fw.hex"), &build},
        {"a teammate's link to root's file that everyone may read", {{publicFile, "public-link.hex", kFourthUser}},
         in("public-link.hex"), &kRootOnly},
        {"a teammate's link through a third user's link, both may read it",
         {{in("third.hex"), "mixed.hex", kOtherUser}, {firmware, "third.hex", kFourthUser}}, in("mixed.hex"), &theirs},
        {"the builder's own link to root's file that everyone may read", {{publicFile, "builders.hex", kBuilder}},
         in("builders.hex"), &kRootOnly},
        // What the teammate could not read is not read through the teammate's link.
        {"a teammate's link to another teammate's 0600 file",
         {{in("builds/v5/private.hex"), "private.hex", kOtherUser}},
         in("private.hex"), nullptr},
        {"a teammate's link through another teammate's 0700 folder",
         {{in("builder-only/fw.hex"), "through.hex", kOtherUser}}, in("through.hex"), nullptr},
        {"a teammate's folder link to another teammate's 0700 folder",
         {{QStringLiteral("builder-only"), "vault", kOtherUser}}, in("vault/fw.hex"), nullptr},
        {"a teammate's link to their file in root's folder", {{inRootFolder, "far.hex", kOtherUser}}, in("far.hex"),
         nullptr},
        {"a teammate's link to root's file", {{secret(), "planted.hex", kOtherUser}}, in("planted.hex"), nullptr},
        {"a teammate's link to root's folder, holding the teammate's file",
         {{rootOnly(), "into-root", kOtherUser}}, in("into-root/theirs.hex"), nullptr},
        {"a teammate's link through root's link to root's file", {{rootsLinkToSecret, "via-root.hex", kOtherUser}},
         in("via-root.hex"), nullptr},
        {"a teammate's link to nothing", {{in("none.hex"), "dangling.hex", kOtherUser}}, in("dangling.hex"), nullptr},
        {"a teammate's link into a missing folder", {{in("gone/fw.hex"), "nowhere.hex", kOtherUser}},
         in("nowhere.hex"), nullptr},
        // Groups as the kernel counts them: the owner's primary group and the group database's.
        {"a teammate's link to a file that the teammate's primary group may read",
         {{in("builds/v5/team.hex"), "team.hex", kOtherUser}}, in("team.hex"), &build},
        {"a link owner without an account is in no group, whatever its number",
         {{in("builds/v5/numbered.hex"), "numbered.hex", kFourthUser}}, in("numbered.hex"), nullptr},
        {"a link through a folder and to a file of a group that its owner is in",
         {{in("group-only/fw.hex"), "grouped.hex", kGrouped}}, in("grouped.hex"), &build, Needs::Group},
        {"a link through a folder and to a file of a group that its owner is not in",
         {{in("group-only/fw.hex"), "ungrouped.hex", kOtherUser}}, in("ungrouped.hex"), nullptr, Needs::Group},
        {"each link of a chain must let it through, the last as the first",
         {{in("ungrouped-hop.hex"), "chained.hex", kGrouped},
          {in("group-only/fw.hex"), "ungrouped-hop.hex", kOtherUser}},
         in("chained.hex"), nullptr, Needs::Group},
        {"a teammate's link to a file with an ACL that others may not read",
         {{in("builds/v5/acl-shut.hex"), "acl-shut.hex", kOtherUser}}, in("acl-shut.hex"), nullptr, Needs::Acls},
        {"a teammate's link to a file with an ACL that others may read",
         {{in("builds/v5/acl-open.hex"), "acl-open.hex", kOtherUser}}, in("acl-open.hex"), &build, Needs::Acls},
        {"a teammate's link through a folder with an ACL that others may not search",
         {{in("acl-folder/fw.hex"), "acl-folder.hex", kOtherUser}}, in("acl-folder.hex"), nullptr, Needs::Acls},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.needs == Needs::Acls && !acls) || (c.needs == Needs::Group && !grouped)) {
            std::cout << "[  SKIPPED ] " << c.name
                      << (c.needs == Needs::Acls ? ": the file system keeps no ACL\n"
                                                 : ": no account here has a supplementary group\n");
            continue;
        }
        for (const auto& [target, link, owner] : c.links)
            ASSERT_TRUE(LinkOwnedBy(target, in(link), owner));
        for (const uid_t runner : {uid_t(0), kBuilder}) {
            SCOPED_TRACE(runner == 0 ? "run by root" : "run by the builder");
            const EffectiveUser user(runner);
            ASSERT_TRUE(runner == 0 || user.isSet());
            InputFile file;
            const bool opened = file.open(c.opened);
            ASSERT_EQ(opened, c.read != nullptr) << file.why().toStdString();
            if (opened) {
                QByteArray bytes(qsizetype(file.size()), '\0');
                EXPECT_EQ(file.read(bytes.data(), file.size()), file.size());
                EXPECT_EQ(bytes, *c.read);
            } else {
                EXPECT_EQ(file.errorCode(), kForeignLink);
                EXPECT_TRUE(file.why().startsWith(QStringLiteral("open ") + shared())) << file.why().toStdString();
                EXPECT_TRUE(file.why().endsWith(QLatin1String("a symbolic link that another user owns is not followed")))
                    << file.why().toStdString();
            }
            // Refused or not, it is there, so that its reader tells why it is not used.
            EXPECT_TRUE(PathFileExists(c.opened));
        }
    }
    EXPECT_FALSE(QFileInfo::exists(in("none.hex")));
    EXPECT_FALSE(QFileInfo::exists(in("gone")));

    // A folder that a link leads to must be readable and searchable by its owner as it is opened.
    for (const uid_t runner : {uid_t(0), kBuilder}) {
        SCOPED_TRACE(runner == 0 ? "run by root" : "run by the builder");
        const EffectiveUser user(runner);
        ASSERT_TRUE(runner == 0 || user.isSet());
        EXPECT_TRUE(OpenFolder(in("releases/latest"), nullptr, LinkRule::Read).isOpen());
        EXPECT_TRUE(OpenFolder(in("latest"), nullptr, LinkRule::Read).isOpen());
        // Root's own folder the builder may not open at all; the builder's 0700 one the builder may.
        for (const char* refused : {"into-root", "vault"}) {
            if (runner != 0 && QLatin1String(refused) == QLatin1String("into-root"))
                continue;
            QString why;
            EXPECT_FALSE(OpenFolder(in(refused), &why, LinkRule::Read).isOpen());
            EXPECT_EQ(why, QStringLiteral("open ") + in(refused)
                               + QStringLiteral(": a symbolic link that another user owns is not followed"));
        }
        // A place that may be written in is reached by the owner rule: not through another's folder.
        QString why;
        EXPECT_FALSE(OpenFolder(in("latest"), &why).isOpen());
        EXPECT_TRUE(why.contains(QLatin1String("another user owns"))) << why.toStdString();
        // What is missing in a folder that the link's owner may search is just missing.
        InputFile file;
        EXPECT_FALSE(file.open(in("latest/missing.hex")));
        EXPECT_EQ(file.errorCode(), ENOENT);
        EXPECT_FALSE(PathFileExists(in("latest/missing.hex")));
    }
}

// The link owner's access to what their link leads to is judged by its access ACL as the kernel
// would judge it for them: the owner entry when it is theirs, else a named entry for them under the
// mask, else the entries of their groups under the mask (any of which may grant), else other. Run by
// root, who may read every file here: what refuses is the rule.
TEST_F(AttackedFolder, ALinkOwnersAccessIsJudgedByTheObjectsAcl)
{
    constexpr uid_t kOwner = kThirdUser;  // owns what the link leads to, unless the row says otherwise
    const QByteArray build = ":0400200005060708B2\n";
    const struct {
        const char* name;
        bool onFolder;  // the ACL is on the folder that holds the file, not on the file
        uid_t owner;
        gid_t group;
        const char* acl;
        bool read;
    } cases[] = {
        {"the owner entry, the file being the link owner's", false, kOtherUser, 0,
         "u::---,u:65534:r--,g::r--,m::r--,o::r--", false},
        {"a named entry granting the link owner", false, kOwner, 0, "u::rw-,u:65534:r--,g::---,m::r--,o::---", true},
        // Mode 644: the other bits alone would let it through.
        {"a named entry refusing the link owner, others may read", false, kOwner, 0,
         "u::rw-,u:65534:---,g::r--,m::r--,o::r--", false},
        {"the mask cutting the link owner's named entry", false, kOwner, 0, "u::rw-,u:65534:r--,g::---,m::---,o::r--",
         false},
        {"the owning group, the link owner's", false, kOwner, kOtherGroup, "u::rw-,u:4321:r--,g::r--,m::r--,o::---",
         true},
        {"the owning group refusing the link owner, others may read", false, kOwner, kOtherGroup,
         "u::rw-,u:4321:r--,g::---,m::r--,o::r--", false},
        {"a named group of the link owner's", false, kOwner, 0, "u::rw-,g::---,g:65534:r--,m::r--,o::---", true},
        {"the mask cutting that named group", false, kOwner, 0, "u::rw-,g::---,g:65534:r--,m::---,o::r--", false},
        {"one of the link owner's group entries granting, another not", false, kOwner, kOtherGroup,
         "u::rw-,g::---,g:65534:r--,m::r--,o::---", true},
        {"other, no entry naming the link owner or their groups", false, kOwner, 0,
         "u::rw-,u:4321:---,g::---,g:4321:---,m::rw-,o::r--", true},
        {"a folder on the way with a named entry refusing the link owner", true, kOwner, 0,
         "u::rwx,u:65534:---,g::r-x,m::r-x,o::r-x", false},
        {"a folder on the way that a named group of theirs may read and search", true, kOwner, 0,
         "u::rwx,g::---,g:65534:r-x,m::r-x,o::---", true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = shared() + QStringLiteral("/acl-") + QString::number(++row);
        const QString file = folder + QStringLiteral("/fw.hex");
        const QString link = folder + QStringLiteral(".hex");
        const QString& withAcl = c.onFolder ? folder : file;
        ASSERT_TRUE(FolderOwnedBy(folder, kOwner, 0755));
        ASSERT_TRUE(WriteOwnedBy(file, build, kOwner, 0644));
        ASSERT_EQ(::chown(Encoded(withAcl).constData(), c.owner, c.group), 0);
        if (!SetAccessAcl(withAcl, c.acl)) {
            ASSERT_EQ(errno, ENOTSUP) << c.acl;
            GTEST_SKIP() << "the file system keeps no ACL";
        }
        ASSERT_TRUE(LinkOwnedBy(file, link, kOtherUser));
        InputFile input;
        const bool opened = input.open(link);
        EXPECT_EQ(opened, c.read) << input.why().toStdString();
        if (!opened) {
            EXPECT_EQ(input.why(), QStringLiteral("open ") + link
                                       + QStringLiteral(": a symbolic link that another user owns is not followed"));
        }
        // The folder itself, opened for reading through a link to it.
        if (c.onFolder) {
            const QString folderLink = folder + QStringLiteral("-link");
            ASSERT_TRUE(LinkOwnedBy(folder, folderLink, kOtherUser));
            EXPECT_EQ(OpenFolder(folderLink, nullptr, LinkRule::Read).isOpen(), c.read);
        }
    }
}

// A build reached through a teammate's folder link loads; the INI beside it is read and written by
// the owner rule, so an INI there is refused at Start rather than passed over, and no INI is no INI.
TEST_F(AttackedFolder, ABuildThroughATeammatesLinkLoadsAndItsIniKeepsTheOwnerRule)
{
    constexpr uid_t kBuilder = kThirdUser;
    const QString v5 = shared() + QStringLiteral("/builds/v5");
    ASSERT_TRUE(FolderOwnedBy(shared() + QStringLiteral("/builds"), kBuilder, 0755));
    ASSERT_TRUE(FolderOwnedBy(v5, kBuilder, 0755));
    ASSERT_TRUE(WriteOwnedBy(v5 + QStringLiteral("/fw.KV8"), QByteArray(kKv8HeaderSize + 16, 'K'), kBuilder, 0644));
    const QString latest = shared() + QStringLiteral("/latest");
    ASSERT_TRUE(LinkOwnedBy(QStringLiteral("builds/v5"), latest, kOtherUser));
    for (const bool withIni : {false, true}) {
        SCOPED_TRACE(withIni ? "with an INI" : "without an INI");
        if (withIni) {
            ASSERT_TRUE(WriteOwnedBy(v5 + QStringLiteral("/fw.ini"), kSettings, kBuilder, 0666));
        }
        for (const uid_t runner : {uid_t(0), kBuilder}) {
            SCOPED_TRACE(runner == 0 ? "run by root" : "run by the builder");
            const EffectiveUser user(runner);
            ASSERT_TRUE(runner == 0 || user.isSet());
            const Kv8LoadOutcome loaded = LoadKv8File(latest + QStringLiteral("/fw.KV8"), QString());
            EXPECT_EQ(loaded.result, Kv8LoadOutcome::Result::Loaded);
            EXPECT_EQ(loaded.iniPath, latest + (withIni ? QStringLiteral("/fw.ini") : QStringLiteral("/fw.INI")));
            EXPECT_EQ(loaded.rollingEnabled, withIni);
            if (withIni) {
                const RollingCodeSettings settings = LoadRollingCodeSettings(loaded.iniPath, loaded.firmwareOwner);
                EXPECT_EQ(settings.refusal, QStringLiteral("Rolling code settings refused: open ") + latest
                                                + QStringLiteral(": a symbolic link that another user owns is not followed"));
                EXPECT_FALSE(IncrementRollingCode(loaded.iniPath, KIND_KV8F6130, nullptr, loaded.firmwareOwner));
            }
        }
        const QStringList files = withIni ? QStringList({QStringLiteral("fw.ini"), QStringLiteral("fw.KV8")})
                                          : QStringList{QStringLiteral("fw.KV8")};
        EXPECT_EQ(QDir(v5).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), files);
        if (withIni) {
            EXPECT_EQ(read(v5 + QStringLiteral("/fw.ini")), kSettings);
        }
    }
}

// The link rule is checked on the file that is opened, not on what the walk saw.
TEST_F(AttackedFolder, TheFileALinkLeadsToIsCheckedAsItIsOpened)
{
    const QString target = shared() + QStringLiteral("/v2.hex");
    const QString link = shared() + QStringLiteral("/fw.hex");
    ASSERT_TRUE(WriteOwnedBy(target, kSettings, kOtherUser, 0644));
    ASSERT_TRUE(LinkOwnedBy(target, link, kOtherUser));
    PathPlace place;
    ASSERT_TRUE(WalkToPlace(link, &place));
    InputFile file;
    EXPECT_TRUE(file.open(place)) << file.why().toStdString();

    const QString swapIn = path(QStringLiteral("swap"));
    ASSERT_TRUE(WriteOwnedBy(swapIn, kRootOnly, 0, 0600));
    ASSERT_EQ(::rename(Encoded(swapIn).constData(), Encoded(target).constData()), 0);
    EXPECT_FALSE(file.open(place));
    EXPECT_EQ(file.errorCode(), kForeignLink);
    EXPECT_EQ(file.why(), QStringLiteral("open ") + link + QStringLiteral(": a symbolic link that another user owns is not followed"));

    // Gone since the walk: refused, not taken for a missing file that a writer would then create.
    ASSERT_TRUE(QFile::remove(target));
    EXPECT_FALSE(file.open(place));
    EXPECT_EQ(file.errorCode(), kForeignLink);
}

// A second name of a file, in a folder that another user owns or may write, is a link of whoever
// could have made it there (as the kernel lets them with protected_hardlinks=0): the file is read only
// when each of them may read it, and rewritten only when each may also write it. A file of one
// name there, and any file in a folder of the user's or root's alone, are used as before.
TEST_F(FilesTest, AHardLinkIsUsedAsFarAsWhoeverCouldHaveMadeItMayUseIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other users";
    ASSERT_EQ(::chmod(Encoded(m_dir.path()).constData(), 0755), 0);
    const QString elsewhere = path(QStringLiteral("root-only"));
    ASSERT_TRUE(FolderOwnedBy(elsewhere, 0, 0700));
    const struct {
        const char* what;
        uid_t folderOwner;
        gid_t folderGroup;
        mode_t folderMode;
        gid_t fileGroup;
        mode_t fileMode;  // of root's file
        const char* acl;  // of the file, if any
        bool linked;      // a second name in root's folder; else the only name
        bool read;
        bool rewritten;
    } cases[] = {
        {"her folder, root's private file", kOtherUser, kOtherGroup, 0755, 0, 0600, nullptr, true, false, false},
        {"her folder, a file she may read", kOtherUser, kOtherGroup, 0755, 0, 0644, nullptr, true, true, false},
        {"her folder, a file she may write", kOtherUser, kOtherGroup, 0755, 0, 0666, nullptr, true, true, true},
        {"her folder, an ACL that lets her read", kOtherUser, kOtherGroup, 0755, 0, 0600,
         "u::rw-,u:65534:r--,g::---,m::r--,o::---", true, true, false},
        {"her folder, root's private file of one name", kOtherUser, kOtherGroup, 0755, 0, 0600, nullptr, false, true,
         true},
        {"root's folder", 0, 0, 0755, 0, 0600, nullptr, true, true, true},
        {"a folder that everyone may write", 0, 0, 0777, 0, 0644, nullptr, true, true, false},
        {"a folder that her group may write, a private file", 0, kOtherGroup, 0775, 0, 0600, nullptr, true, false,
         false},
        {"a folder that her group may write, a file of that group", 0, kOtherGroup, 0775, kOtherGroup, 0660, nullptr,
         true, true, true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = path(QString::number(++row));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chown(Encoded(folder).constData(), c.folderOwner, c.folderGroup), 0);
        ASSERT_EQ(::chmod(Encoded(folder).constData(), c.folderMode), 0);
        const QString name = folder + QStringLiteral("/fw.INI");
        const QString file = c.linked ? elsewhere + QLatin1Char('/') + QString::number(row) : name;
        ASSERT_TRUE(WriteOwnedBy(file, kSettings, 0, c.fileMode));
        ASSERT_EQ(::chown(Encoded(file).constData(), 0, c.fileGroup), 0);
        if (c.acl && !SetAccessAcl(file, c.acl))
            GTEST_SKIP() << "the file system keeps no ACL";
        if (c.linked) {
            ASSERT_EQ(::link(Encoded(file).constData(), Encoded(name).constData()), 0);
        }
        const QString refusal = QStringLiteral("open ") + name
                                + QStringLiteral(": a file with more than one link in a folder that others may write "
                                                 "is not used");
        InputFile input;
        EXPECT_EQ(input.open(name), c.read) << input.why().toStdString();
        if (!c.read) {
            EXPECT_EQ(input.errorCode(), kForeignLink);
            EXPECT_EQ(input.why(), refusal);
        }
        RewritableFile settings;
        QString why;
        const bool held = settings.readLocked(name, 4096, &why);
        EXPECT_EQ(held, c.rewritten) << why.toStdString();
        if (held) {
            EXPECT_TRUE(settings.rewrite(kOthersText, &why)) << why.toStdString();
            EXPECT_EQ(read(file), kOthersText);
        } else {
            EXPECT_EQ(why, refusal);
            EXPECT_EQ(read(file), kSettings);
        }
    }
}

// Choosing the INI by its name without regard to case counts a link only where it may be followed
// for a read.
TEST_F(AttackedFolder, ACaseVariantLinkCountsOnlyWhereItMayBeFollowed)
{
    const QString theirs = shared() + QStringLiteral("/theirs.txt");
    const QString thirds = shared() + QStringLiteral("/thirds.txt");
    const QString thirdsPrivate = shared() + QStringLiteral("/thirds-private.txt");
    ASSERT_TRUE(WriteOwnedBy(theirs, kSettings, kOtherUser, 0644));
    ASSERT_TRUE(WriteOwnedBy(thirds, kSettings, kThirdUser, 0644));
    ASSERT_TRUE(WriteOwnedBy(thirdsPrivate, kSettings, kThirdUser, 0600));
    const struct {
        const char* name;
        QString target;
        uid_t owner;
        bool chosen;
    } cases[] = {
        {"another user's link to their own file", theirs, kOtherUser, true},
        {"another user's link to root's file", secret(), kOtherUser, false},
        {"root's link to another user's file", theirs, 0, true},
        {"another user's link to a third user's file that they may read", thirds, kOtherUser, true},
        {"another user's link to a third user's 0600 file", thirdsPrivate, kOtherUser, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString variant = shared() + QStringLiteral("/FW.ini");
        QFile::remove(variant);
        ASSERT_TRUE(LinkOwnedBy(c.target, variant, c.owner));
        const OpenedFolder folder = OpenFolder(shared());
        ASSERT_TRUE(folder.isOpen());
        const std::optional<QByteArray> found = FindIgnoringCase(folder.fd.get(), "fw.INI", S_IFREG, true);
        EXPECT_EQ(found, c.chosen ? std::optional<QByteArray>("FW.ini") : std::nullopt);
    }
}

// One lookup follows at most 40 links in all, as the kernel's walk of one path does, and looks at a
// bounded number of names, however many calls share its budget. Past either bound it refuses and
// says which, rather than answer from what it saw so far.
TEST_F(FilesTest, ALookupRefusesPastItsBoundsAndSaysWhy)
{
    // hop-0 -> hop-1 -> ... -> hop-40 -> fw.INI: from hop-1 a walk follows 40 links, the kernel's
    // limit, from hop-0 41.
    const QString ini = write(QStringLiteral("fw.INI"), kSettings);
    const auto hop = [&](int i) { return path(QStringLiteral("hop-%1").arg(i)); };
    for (int i = 40; i >= 0; --i)
        ASSERT_TRUE(QFile::link(i == 40 ? ini : hop(i + 1), hop(i)));
    InputFile input;
    EXPECT_TRUE(input.open(hop(1))) << input.why().toStdString();
    EXPECT_FALSE(input.open(hop(0)));
    EXPECT_EQ(input.why(), QStringLiteral("open ") + hop(0) + QStringLiteral(": ") + ErrorText(ELOOP));
    // There, so that its reader says why it is not used rather than passing it over.
    EXPECT_TRUE(PathFileExists(hop(0)));

    // Calls that share a budget share its links: 30 and 30 are too many.
    {
        WalkBudget budget;
        PathPlace place;
        QString why;
        EXPECT_TRUE(WalkToPlace(hop(11), &place, &why, LastLink::Follow, LinkRule::Read, &budget));
        EXPECT_FALSE(WalkToPlace(hop(11), &place, &why, LastLink::Follow, LinkRule::Read, &budget));
        EXPECT_EQ(why, QStringLiteral("open ") + hop(11) + QStringLiteral(": ") + ErrorText(ELOOP));
        EXPECT_EQ(budget.error(), ELOOP);
        EXPECT_EQ(budget.linksWalked(), 40);
    }
    // And its names, each component stepped and each entry listed: a listing that would pass the
    // bound finds nothing, not what it saw so far; a walk stops as a link would stop it.
    const OpenedFolder folder = OpenFolder(m_dir.path());
    ASSERT_TRUE(folder.isOpen());
    const auto nearlySpent = [](WalkBudget& budget, int64_t left) {
        while (budget.namesWalked() < WalkBudget::kMaxNames - left)
            budget.spendName();
    };
    for (const int64_t left : {1000, 10}) {
        SCOPED_TRACE(left);
        const bool within = left > 41 + 3;  // the folder's entries, "." and ".." included
        WalkBudget budget;
        nearlySpent(budget, left);
        QString why;
        EXPECT_EQ(NamesIgnoringCase(folder.fd.get(), "FW.ini", S_IFREG, false, &budget, &why),
                  within ? std::vector<QByteArray>{"fw.INI"} : std::vector<QByteArray>());
        EXPECT_EQ(why, within ? QString() : QStringLiteral("look for FW.ini in any letter case: ") + ErrorText(kTooManyNames));
        EXPECT_EQ(budget.error(), within ? 0 : kTooManyNames);
        EXPECT_EQ(FindIgnoringCase(folder.fd.get(), "FW.ini", S_IFREG, false, &budget),
                  within ? std::optional<QByteArray>("fw.INI") : std::nullopt);
    }
    WalkBudget budget;
    nearlySpent(budget, 2);
    PathPlace place;
    QString why;
    EXPECT_FALSE(WalkToPlace(ini, &place, &why, LastLink::Follow, LinkRule::Read, &budget));
    EXPECT_EQ(why, QStringLiteral("open ") + ini + QStringLiteral(": ") + ErrorText(kTooManyNames));
    EXPECT_TRUE(PathFileExists(ini, &budget));
}

// Load File beside hundreds of case variants of its INI, each another user's chain of 39 links with
// 2 KB targets: walked one by one they held it for minutes. Each lookup stops at its bounds, and no
// variant is taken for the INI from what a lookup saw before it stopped.
TEST_F(AttackedFolder, LoadFileBesideHundredsOfLinkedCaseVariantsStaysWithinItsBounds)
{
    constexpr int kVariants = 210;
    constexpr int kChain = 39;
    const QString hops = shared() + QStringLiteral("/hops");
    ASSERT_TRUE(FolderOwnedBy(hops, kOtherUser, 0755) && FolderOwnedBy(hops + QStringLiteral("/d"), kOtherUser, 0755));
    ASSERT_TRUE(WriteOwnedBy(shared() + QStringLiteral("/settings.ini"), kSettings, kOtherUser, 0644));
    const QString firmware = shared() + QStringLiteral("/serial.KV8");
    ASSERT_TRUE(WriteOwnedBy(firmware, QByteArray(kKv8HeaderSize + 16, 'K'), 0, 0644));
    // Each target steps in and out of a folder on its way to the next link.
    QString pad;
    while (pad.size() < 2000)
        pad += QStringLiteral("d/../");
    const QByteArray exact = "serial.INI";
    std::vector<QString> links;
    const auto linkOwnedBy = [&](const QString& target, const QString& link) {
        links.push_back(link);
        return LinkOwnedBy(target, link, kOtherUser);
    };
    int made = 0;
    for (int letters = 0; made < kVariants; ++letters) {
        QByteArray variant = "serial.ini";
        for (int i = 0, bit = 0; i < variant.size(); ++i) {
            if (variant[i] != '.' && (letters >> bit++) & 1)
                variant[i] = char(variant[i] - 'a' + 'A');
        }
        if (variant == exact)
            continue;
        const auto hop = [&](int k) { return QStringLiteral("%1-%2").arg(made).arg(k); };
        ASSERT_TRUE(linkOwnedBy(QStringLiteral("hops/") + pad + hop(1), shared() + QLatin1Char('/') + QLatin1String(variant)));
        for (int k = 1; k < kChain; ++k) {
            ASSERT_TRUE(linkOwnedBy(pad + (k + 1 < kChain ? hop(k + 1) : QStringLiteral("../settings.ini")),
                                    hops + QLatin1Char('/') + hop(k)));
        }
        ++made;
    }

    // One lookup, the listing and every link walked, refuses, naming the bound.
    const OpenedFolder folder = OpenFolder(shared());
    ASSERT_TRUE(folder.isOpen());
    {
        WalkBudget budget;
        QString why;
        EXPECT_TRUE(NamesIgnoringCase(folder.fd.get(), exact, S_IFREG, true, &budget, &why).empty());
        EXPECT_EQ(budget.error(), ELOOP);
        EXPECT_EQ(budget.linksWalked(), WalkBudget::kMaxLinks);
        EXPECT_EQ(why, QStringLiteral("look for serial.INI in any letter case: ") + ErrorText(ELOOP));
    }

    ResetWalkTally();
    const Kv8LoadOutcome loaded = LoadKv8File(firmware, QString());
    const WalkTally tally = WalkTallySoFar();
    EXPECT_EQ(loaded.result, Kv8LoadOutcome::Result::Loaded);
    EXPECT_EQ(loaded.iniPath, shared() + QStringLiteral("/serial.INI"));
    // Refused, with the controls enabled so that Start and the dialog say why.
    EXPECT_TRUE(loaded.rollingEnabled);
    EXPECT_LE(tally.mostLinks, WalkBudget::kMaxLinks);
    EXPECT_LE(tally.mostNames, WalkBudget::kMaxNames);
    // A few lookups (the firmware file, its folder, the INI's names), not an allowance per variant.
    EXPECT_LT(tally.links, 4 * WalkBudget::kMaxLinks);
    EXPECT_LT(tally.names, 4 * WalkBudget::kMaxNames);
    EXPECT_EQ(RollingCodeIniRefusal(loaded.iniPath),
              QStringLiteral("Rolling code settings refused: %1 cannot be looked up: look for serial.INI in any letter "
                             "case: ")
                      .arg(loaded.iniPath)
                  + ErrorText(ELOOP));
    // Removed here: the temporary folder's cleanup would resolve every chain.
    for (const QString& link : links)
        EXPECT_EQ(::unlink(Encoded(link).constData()), 0);
}

TEST_F(FilesTest, PathFileExistsFindsFilesAndFolders)
{
    EXPECT_TRUE(PathFileExists(write(QStringLiteral("a.INI"), "x")));
    EXPECT_TRUE(PathFileExists(m_dir.path()));
    EXPECT_FALSE(PathFileExists(path(QStringLiteral("missing.INI"))));
    EXPECT_FALSE(PathFileExists(QString()));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("gone")), path(QStringLiteral("dangling.INI"))));
    EXPECT_FALSE(PathFileExists(path(QStringLiteral("dangling.INI"))));
    // Another user's link is there, so that its reader refuses it rather than passing it over.
    if (::geteuid() == 0) {
        const QByteArray link = QFile::encodeName(path(QStringLiteral("theirs.INI")));
        ASSERT_EQ(::symlink("/etc/hostname", link.constData()), 0);
        ASSERT_EQ(::lchown(link.constData(), 65534, 65534), 0);
        EXPECT_TRUE(PathFileExists(path(QStringLiteral("theirs.INI"))));
    }
}

TEST_F(FilesTest, AFileIsReadNoFurtherThanItsSizeWhenOpened)
{
    const QString file = write(QStringLiteral("growing.hex"), ":0400100001020304E2\n");
    InputFile input;
    ASSERT_TRUE(input.open(file));
    {
        QFile more(file);
        ASSERT_TRUE(more.open(QIODevice::Append));
        more.write(":0400200005060708B2\n");
    }
    std::vector<uint8_t> image(0x10000);
    EXPECT_EQ(LoadIntelHex(input, image), 4);
    EXPECT_EQ(image[0x20], 0xFF);
}

}  // namespace
