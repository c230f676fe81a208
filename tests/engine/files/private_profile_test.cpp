/*
 * Tests the INI reader and writer, first on bytes and then on files. A PrivateProfile built from
 * bytes answers section and key lookups. Its setValue edits one line, and toBytes returns the
 * text. These tests pin the matching rules, integer parsing, encodings, and that untouched lines
 * keep their exact bytes. The file tests use FilesTest's temporary folder and its path, write,
 * read and fixture helpers. They check that a rewrite through Get/WritePrivateProfile either
 * replaces the file whole or leaves it as it was. They also check that it keeps owner, mode,
 * links, ACL and attributes, and leaves no temporary file. Rows that need root or file-system
 * features skip themselves when these are missing.
 */
#include "private_profile.h"

#include "files_test_support.h"

#include <QDir>

#include <iostream>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// CRLF text holding a comment, a section before the target, blanks around a section name, key and
// value, a quoted value, a commented-out key, two Count lines and a second section of the same
// name. One text serves both the lookup rows and the byte-for-byte rewrite test.
const QByteArray kRollingIni = "; rolling code of the keyboard\r\n"
                               "[Other]\r\n"
                               "Count=other\r\n"
                               "\r\n"
                               "[ rolling code ]\r\n"
                               "  address =  0x1000  \r\n"
                               "Word_Length=2\r\n"
                               "Quoted=\"  spaced  \"\r\n"
                               ";Count=commented\r\n"
                               "Count=0a1b\r\n"
                               "Count=second\r\n"
                               "\r\n"
                               "[Rolling Code]\r\n"
                               "Step=in a second section of the same name\r\n";

TEST(PrivateProfile, FindsKeysByNameFirstMatchFirst)
{
    const PrivateProfile profile = PrivateProfile::fromBytes(kRollingIni);
    // value is nullopt where the lookup must find nothing at all, which differs from finding an
    // empty string.
    const struct {
        const char* section;
        const char* key;
        std::optional<QString> value;
    } cases[] = {
        {"Rolling Code", "Address", QStringLiteral("0x1000")},  // case and blanks do not matter
        {"ROLLING CODE", "word_length", QStringLiteral("2")},
        {"Rolling Code", "Count", QStringLiteral("0a1b")},      // first match; not the comment
        {"Other", "Count", QStringLiteral("other")},            // keys belong to their section
        {"Rolling Code", "Quoted", QStringLiteral("  spaced  ")},  // enclosing quotes go
        {"Rolling Code", "Step", std::nullopt},                 // first section of the name only
        {"Rolling Code", "Missing", std::nullopt},
        {"Missing", "Count", std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the row by section/key, so a failing case shows which lookup went wrong.
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(profile.value(QString::fromLatin1(c.section), QString::fromLatin1(c.key)), c.value);
    }
}

TEST(PrivateProfile, ReadsIntegersAsDecimalOrHex)
{
    // Each text is read with 99 as the default, so 99 marks a text that gave no number. "0x" and
    // "0xZZ" give 0, so a bare hex prefix counts as a number without digits. "12abc" gives 12
    // because digits are read up to the first other character. " 0x10 " gives 16 because
    // surrounding blanks are dropped. One past the int maximum, 2147483648, gives the default,
    // while "-0x80000000" reaches the minimum, written as -2147483647 - 1 to stay an int.
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"4096", 4096}, {"0x1000", 4096}, {"0X1a", 26}, {"12abc", 12}, {"-3", -3},
        {"0x", 0},      {"0xZZ", 0},      {"abc", 99}, {"", 99},       {" 0x10 ", 16},
        // Outside the 32-bit int range: out of range, never wrapped.
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"-0x80000000", -2147483647 - 1},
        {"2147483648", 99}, {"4294967297", 99}, {"0xFFFFFFFF", 99}, {"0x100000001", 99},
        {"99999999999999999999999", 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The default comes back unchanged whenever the text is empty, has no leading number or
        // overflows.
        EXPECT_EQ(ProfileIntFromText(QString::fromLatin1(c.text), 99), c.value);
    }
}

TEST(PrivateProfile, OnlyAsciiDecidesWhichLineANameMatches)
{
    // Each row reads the key, sets it to 0002 and reads it back from the rewritten bytes. So a
    // name must pick the same line both before and after the text is encoded again. Only ASCII
    // blanks and ASCII case may make a line match.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* key;
        QString value;
    } cases[] = {
        // 8-bit for its last byte; once that line is rewritten the file is valid UTF-8, and the
        // no-break space must still not make the earlier line a "Count".
        {"no-break space before an earlier key", "[Rolling Code\n\xC2\xA0" "Count=\nCount=\xFF", "Count",
         QStringLiteral(u"\u00ff")},
        {"no-break space in UTF-8", "[Rolling Code]\n\xC2\xA0Step=1\nStep=2\n", "Step", QStringLiteral("2")},
        {"long s does not fold to s", "[Rolling Code]\n\xC5\xBFtep=1\nStep=2\n", "Step", QStringLiteral("2")},
        {"ideographic space around a section name", "[\xE3\x80\x80Rolling Code]\nStep=1\n[Rolling Code]\nStep=2\n",
         "Step", QStringLiteral("2")},
        {"tabs and blanks around names", "[\t Rolling Code \t]\n \tsTEP\t = 2\n", "Step", QStringLiteral("2")},
        {"a no-break space stays in a value", "[Rolling Code]\nStep=\xC2\xA0" "2\n", "Step", QStringLiteral(u"\u00a02")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateProfile profile = PrivateProfile::fromBytes(c.bytes);
        const QString key = QString::fromLatin1(c.key);
        EXPECT_EQ(profile.value(u"Rolling Code", key), c.value);
        // If setValue wrote the earlier, non-matching line, the read-back would still find the
        // later line and its old value, not 0002.
        ASSERT_TRUE(profile.setValue(u"Rolling Code", key, u"0002"));
        EXPECT_EQ(PrivateProfile::fromBytes(profile.toBytes()).value(u"Rolling Code", key), QStringLiteral("0002"));
    }
}

TEST(PrivateProfile, ChangeKeepsEveryOtherLineByteForByte)
{
    PrivateProfile profile = PrivateProfile::fromBytes(kRollingIni);
    // Section and key are given in other letter cases than the file's, so setValue's lookup must
    // fold case as value does.
    ASSERT_TRUE(profile.setValue(u"rolling code", u"COUNT", u"0a1c"));
    QByteArray expected = kRollingIni;
    // Only the first Count of the section changes. The comment line, the second Count, the CRLF
    // ends and the blanks around other names must all come back unchanged.
    expected.replace("Count=0a1b\r\n", "Count=0a1c\r\n");
    EXPECT_EQ(profile.toBytes(), expected);
}

// Bytes that do not decode as the file's encoding stay as they are on the lines not changed.
TEST(PrivateProfile, ChangeKeepsBytesThatDoNotDecode)
{
    // 22 bytes given with an explicit length, so the embedded zero bytes are kept, plus one more
    // byte that makes the length odd, 23.
    const QByteArray utf16Odd = QByteArray("\xFF\xFE[\0S\0]\0\n\0C\0=\0\x31\0\n\0\x00\xD8\n\0", 22) + "\x7F";
    // after is the whole expected file once C is set to 2. In the UTF-16 row only the two bytes of
    // C's value differ from before.
    const struct {
        const char* name;
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"UTF-8 with BOM, bytes that are not UTF-8 before and after", "\xEF\xBB\xBF; \xFF\xC3\r\n[S]\r\nC=1\r\nX=\xE2\x82\r\n",
         "\xEF\xBB\xBF; \xFF\xC3\r\n[S]\r\nC=2\r\nX=\xE2\x82\r\n"},
        {"UTF-8 with BOM, a second mark", "\xEF\xBB\xBF\xEF\xBB\xBF[S]\nC=1", "\xEF\xBB\xBF\xEF\xBB\xBF[S]\nC=2"},
        {"UTF-16 of odd length, a lone surrogate", utf16Odd,
         QByteArray(utf16Odd).replace(QByteArray("\x31\0", 2), QByteArray("\x32\0", 2))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateProfile profile = PrivateProfile::fromBytes(c.before);
        // Before any change, toBytes must give back the input exactly, undecodable bytes and
        // duplicate marks included.
        EXPECT_EQ(profile.toBytes(), c.before);
        EXPECT_EQ(profile.value(u"S", u"C"), QStringLiteral("1"));
        ASSERT_TRUE(profile.setValue(u"S", u"C", u"2"));
        EXPECT_EQ(profile.toBytes(), c.after);
    }
}

TEST(PrivateProfile, AddsKeysAndSectionsWhereTheyBelong)
{
    // A new key goes after the last non-blank line of its section. A missing section is added at
    // the end. A last line without a line end gets one first. Line ends follow the file's, and an
    // empty file gets CRLF.
    const struct {
        const char* name;
        QByteArray before;
        const char* section;
        QByteArray after;
    } cases[] = {
        {"new key at the end of its section, before the blank line",
         "[A]\nx=1\n\n[B]\ny=2\n", "A", "[A]\nx=1\nk=v\n\n[B]\ny=2\n"},
        {"new key in the last section", "[A]\nx=1\n[B]\ny=2\n", "B", "[A]\nx=1\n[B]\ny=2\nk=v\n"},
        {"new section after a last line without line end", "[A]\r\nx=1", "C", "[A]\r\nx=1\r\n[C]\r\nk=v\r\n"},
        {"empty section", "[A]\n", "A", "[A]\nk=v\n"},
        {"empty file", "", "A", "[A]\r\nk=v\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateProfile profile = PrivateProfile::fromBytes(c.before);
        ASSERT_TRUE(profile.setValue(QString::fromLatin1(c.section), u"k", u"v"));
        EXPECT_EQ(profile.toBytes(), c.after);
    }
}

TEST(PrivateProfile, RefusesTextsThatWouldAddLines)
{
    PrivateProfile profile = PrivateProfile::fromBytes("[A]\nk=1\n");
    // A line break in a value, key or section, a ']' in a section name or an '=' in a key would
    // let the text make or change other lines. So each of these setValue calls returns false.
    EXPECT_FALSE(profile.setValue(u"A", u"k", u"1\n[B]"));
    EXPECT_FALSE(profile.setValue(u"A", u"k\r", u"1"));
    EXPECT_FALSE(profile.setValue(u"A]", u"k", u"1"));
    EXPECT_FALSE(profile.setValue(u"A", u"k=x", u"1"));
    // Refused calls leave the text untouched.
    EXPECT_EQ(profile.toBytes(), QByteArray("[A]\nk=1\n"));
}

TEST(PrivateProfile, KeepsEightBitAndUtf8FilesInTheirEncoding)
{
    const struct {
        const char* name;
        QByteArray bytes;
        PrivateProfile::Encoding encoding;
        QString title;
    } cases[] = {
        {"8-bit", "[S]\nT=caf\xE9\n", PrivateProfile::Encoding::Latin1, QStringLiteral(u"caf\u00e9")},
        {"UTF-8", "[S]\nT=caf\xC3\xA9\n", PrivateProfile::Encoding::Utf8, QStringLiteral(u"caf\u00e9")},
        {"UTF-8 with BOM", "\xEF\xBB\xBF[S]\nT=caf\xC3\xA9\n", PrivateProfile::Encoding::Utf8Bom,
         QStringLiteral(u"caf\u00e9")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateProfile profile = PrivateProfile::fromBytes(c.bytes);
        // Bytes that are not valid UTF-8 are read as Latin1. Valid UTF-8, with or without a BOM,
        // keeps that form when written back.
        EXPECT_EQ(profile.encoding(), c.encoding);
        EXPECT_EQ(profile.value(u"S", u"T"), c.title);
        ASSERT_TRUE(profile.setValue(u"S", u"N", u"1"));
        // N is new in the only section, so it is appended after T. It uses the file's encoding and
        // LF line end, and the expected bytes are the input plus one line.
        EXPECT_EQ(profile.toBytes(), c.bytes + "N=1\n");
    }
}

// Uses the FilesTest helpers: path names a file in the test's temporary folder (m_dir), write
// stores bytes and returns the path, read returns a file's bytes, and fixture locates a named
// fixture file.
class PrivateProfileFile : public FilesTest {};

TEST_F(PrivateProfileFile, Utf16SkinSettingsRoundTrip)
{
    // The fixture is copied into the temporary folder, so the write below changes only the copy.
    const QString ini = write(QStringLiteral("UISettings.ini"), read(fixture(QStringLiteral("ui_settings_utf16.ini"))));
    // 260 is the caller's buffer size in characters; the title is shorter, so it comes back whole.
    EXPECT_EQ(GetPrivateProfileString(u"UISettings", u"ISPTitle", QString(), 260, ini),
              QStringLiteral(u"Aktualisierung \u00fcber USB \u2713"));
    // The section is given in lower case and still matches.
    EXPECT_EQ(GetPrivateProfileString(u"uisettings", u"StartButtonString", QString(), 260, ini),
              QStringLiteral(u"\u5f00\u59cb"));
    EXPECT_EQ(GetPrivateProfileInt(u"Other", u"Key", 0, ini), 1);

    ASSERT_TRUE(WritePrivateProfileString(u"UISettings", u"ISPStartMSG", u"L\u00e4uft", ini));
    const QByteArray after = read(ini);
    // The rewrite keeps the UTF-16 byte-order mark. The bytes after it are then read two at a time
    // to compare the whole text.
    ASSERT_TRUE(after.startsWith("\xFF\xFE"));
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(after.constData() + 2),
                                            (after.size() - 2) / 2);
    // The expected text pins the whole file. ISPStartMSG holds the new value between ISPTitle and
    // StartButtonString, and the other lines down to [Other] keep their text.
    EXPECT_EQ(text, QStringLiteral(u"; skin texts\r\n[UISettings]\r\nISPTitle=Aktualisierung \u00fcber USB \u2713\r\n"
                                   u"ISPStartMSG=L\u00e4uft\r\nStartButtonString=\u5f00\u59cb\r\n\r\n[Other]\r\nKey=1\r\n"));
}

TEST_F(PrivateProfileFile, StringIsCutToTheCallersBuffer)
{
    const QString value(300, u'7');
    const QString ini = write(QStringLiteral("long.INI"), "[S]\r\nK=" + value.toLatin1() + "\r\n");
    // The size counts one place for a terminator: 260 gives at most 259 of the 300 characters. A
    // size of 1 gives none, and a default is cut the same way, 4 giving "def".
    EXPECT_EQ(GetPrivateProfileString(u"S", u"K", QString(), 260, ini), value.left(259));
    EXPECT_EQ(GetPrivateProfileString(u"S", u"K", QString(), 1, ini), QString());
    EXPECT_EQ(GetPrivateProfileString(u"S", u"Missing", QStringLiteral("default"), 4, ini), QStringLiteral("def"));
}

TEST_F(PrivateProfileFile, MissingFileGivesDefaultsAndIsCreatedOnWrite)
{
    const QString ini = path(QStringLiteral("new.INI"));
    // A missing file is not an error for reads: both lookups return their defaults.
    EXPECT_EQ(GetPrivateProfileInt(u"Rolling Code", u"Address", 7, ini), 7);
    EXPECT_EQ(GetPrivateProfileString(u"Rolling Code", u"Count", QString(), 260, ini), QString());

    // The first write creates the file and the section. The second adds Step after Count, with
    // CRLF line ends as for an empty file.
    ASSERT_TRUE(WritePrivateProfileString(u"Rolling Code", u"Count", u"0001", ini));
    ASSERT_TRUE(WritePrivateProfileString(u"Rolling Code", u"Step", u"0002", ini));
    EXPECT_EQ(read(ini), QByteArray("[Rolling Code]\r\nCount=0001\r\nStep=0002\r\n"));
    // The replacement leaves no temporary file behind.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("new.INI")});
}

// A new file has no name until its content is whole and synced, so that a crash in between leaves
// no empty or short file; and it takes the name only while the name is free.
TEST_F(PrivateProfileFile, ANewFileIsWholeBeforeItTakesItsName)
{
    const struct {
        const char* name;
        QByteArray takenMeanwhile;  // what another process puts under the name before it is taken
    } cases[] = {
        {"the name stays free", QByteArray()},
        {"another file takes the name meanwhile", "[Rolling Code]\r\nCount=theirs\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString ini = path(QStringLiteral("new.INI"));
        QFile::remove(ini);
        bool hookRan = false;
        // The hook runs once the content is written and synced, just before the file gets its
        // name. It checks the folder is still empty and, in the second row, puts another file
        // under the name first.
        RewritableFile::setBeforeNamingHook([&] {
            hookRan = true;
            // Written and synced, but under no name, or a hidden one where the file system has no
            // unnamed files.
            EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList());
            if (!c.takenMeanwhile.isEmpty())
                write(QStringLiteral("new.INI"), c.takenMeanwhile);
        });
        QString why;
        // When the name was taken meanwhile, the write must fail rather than replace the other
        // file, and why holds the message checked below.
        const bool written = WritePrivateProfileString(u"Rolling Code", u"Count", u"0001", ini, &why);
        // The hook is process-wide, so it is cleared right after the write, before the checks, so
        // no later write runs it.
        RewritableFile::setBeforeNamingHook(nullptr);
        EXPECT_TRUE(hookRan);
        EXPECT_EQ(written, c.takenMeanwhile.isEmpty()) << why.toStdString();
        // The other process's file must stay exactly as it was put there.
        EXPECT_EQ(read(ini), c.takenMeanwhile.isEmpty() ? QByteArray("[Rolling Code]\r\nCount=0001\r\n") : c.takenMeanwhile);
        if (!written) {
            EXPECT_EQ(why, QStringLiteral("write ") + ini + QStringLiteral(": changed while it was being updated"));
        }
        // In both rows the unnamed or hidden new file is gone, leaving only new.INI.
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{QStringLiteral("new.INI")});
    }
}

TEST_F(PrivateProfileFile, ReplacementKeepsTheFilesPermissions)
{
    const QString ini = write(QStringLiteral("private.INI"), "[S]\nK=1\n");
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    ASSERT_TRUE(QFile::setPermissions(ini, ownerOnly));
    // Replacing the file must carry over its owner-only mode rather than the mode a freshly
    // created file gets.
    ASSERT_TRUE(WritePrivateProfileString(u"S", u"K", u"2", ini));
    EXPECT_EQ(read(ini), QByteArray("[S]\nK=2\n"));
    // Owner, group and other bits; the "user" bits repeat the owner's for the file's owner.
    EXPECT_EQ(QFile::permissions(ini) & 0x7077, ownerOnly);
}

// An ACL that lets the user (65534 unless told) read and write (-rw-rw----+), as the system stores it.
QByteArray AccessAcl(uint32_t user = 65534)
{
    // Little-endian layout: a 4-byte version, then per entry a 2-byte tag, a 2-byte permission set
    // and a 4-byte id. Five entries make 4 + 5 × 8 = 44 bytes.
    struct Entry {
        uint16_t tag;
        uint16_t perm;
        uint32_t id;
    };
    // Fills the id of the entries that carry no user or group id.
    constexpr uint32_t kNoId = 0xFFFFFFFF;
    const Entry entries[] = {{0x01, 6, kNoId}, {0x02, 6, user}, {0x04, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 0, kNoId}};
    QByteArray acl;
    // Appends the lowest `bytes` bytes of value, least significant first.
    const auto put = [&acl](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl.append(char((value >> (8 * i)) & 0xFF));
    };
    put(2, 4);  // version
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return acl;
}

QByteArray Attribute(const QString& path, const char* name)
{
    // 256 bytes hold the 44-byte ACL and the 4-byte note. Any error, a missing attribute or a
    // longer value, reads as an empty array, so empty means absent here.
    QByteArray value(256, '\0');
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), name, value.data(), size_t(value.size()));
    return n < 0 ? QByteArray() : value.left(n);
}

// No file can be made in the folder, by root either: immutable entries. false when the file system
// does not offer it.
bool SetImmutable(const QString& folder, bool on)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // Reads the current flags and changes only the immutable bit, so the folder's other flags stay
    // as they were.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    // The set is tried only if the get worked, and the descriptor is closed either way.
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// A rewrite leaves the file its owner's: mode, owner and group as they were, its ACL and extended
// attributes, every link seeing the new content, and a file its owner marked read-only unwritten, by
// root too. Each row pins its way by the inode: a new file renamed into place, or the file itself.
TEST_F(PrivateProfileFile, RewriteKeepsTheFileTheUsers)
{
    enum class Setup { Plain, HardLink, SymLink, FolderReadOnly, OtherOwner, AclAndAttribute, FolderDefaultAcl };
    // Kept means the file was rewritten in place; New means a new file replaced it by rename.
    enum class Inode { Kept, New };
    const struct {
        const char* name;
        mode_t mode;
        Setup setup;
        // written is what WritePrivateProfileString must return. The 0444 row is refused and keeps
        // the old content, even when root runs it.
        bool written;
        Inode inode;
    } cases[] = {
        {"0444", 0444, Setup::Plain, false, Inode::Kept},
        {"0600", 0600, Setup::Plain, true, Inode::New},
        {"0644", 0644, Setup::Plain, true, Inode::New},
        {"0640 with a second hard link", 0640, Setup::HardLink, true, Inode::Kept},
        {"0600 through a symbolic link", 0600, Setup::SymLink, true, Inode::New},
        {"0644 in a folder where no file can be made", 0644, Setup::FolderReadOnly, true, Inode::Kept},
        {"0600 of another user, written by root", 0600, Setup::OtherOwner, true, Inode::New},
        {"0660 with an ACL and a user attribute", 0660, Setup::AclAndAttribute, true, Inode::New},
        // The new file must not keep what it takes from the folder: user 1234 could write it then.
        {"0664 without an ACL, in a folder whose default ACL lets another user write", 0664,
         Setup::FolderDefaultAcl, true, Inode::New},
    };
    constexpr uid_t kOtherUser = 65534;
    constexpr gid_t kOtherGroup = 65534;
    const bool root = ::geteuid() == 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // chown to another user needs root. The row is skipped by printing and continuing, since
        // GTEST_SKIP would end all rows.
        if (c.setup == Setup::OtherOwner && !root) {
            std::cout << "[  SKIPPED ] " << c.name << ": needs root\n";
            continue;
        }
        // Each row gets its own folder, named after the row, so the ACL and immutable setups do
        // not reach other rows.
        const QString folder = path(QString::fromLatin1(c.name));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString ini = folder + QStringLiteral("/fw.INI");
        // Removes a file left from an earlier run, so the file is created anew with the content
        // below.
        QFile::remove(ini);
        {
            QFile file(ini);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[Rolling Code]\r\nCount=0001\r\n");
        }
        const QByteArray name = QFile::encodeName(ini);
        // The mode is set after creation, so the umask cannot change it.
        ASSERT_EQ(::chmod(name.constData(), c.mode), 0);
        if (c.setup == Setup::OtherOwner) {
            ASSERT_EQ(::chown(name.constData(), kOtherUser, kOtherGroup), 0);
        }
        const QByteArray acl = AccessAcl();
        if (c.setup == Setup::AclAndAttribute) {
            // The ACL goes in raw through its attribute. If either attribute fails, the file
            // system lacks support and the row is skipped.
            if (::setxattr(name.constData(), "system.posix_acl_access", acl.constData(), size_t(acl.size()), 0) != 0
                || ::setxattr(name.constData(), "user.note", "kept", 4, 0) != 0) {
                std::cout << "[  SKIPPED ] " << c.name << ": the file system keeps no ACL or user attribute\n";
                continue;
            }
        }
        if (c.setup == Setup::FolderDefaultAcl) {
            // A default ACL naming user 1234 is inherited by new files made in the folder. The
            // rename path must not leave that on the replacement.
            const QByteArray folderAcl = AccessAcl(1234);
            if (::setxattr(QFile::encodeName(folder).constData(), "system.posix_acl_default", folderAcl.constData(),
                           size_t(folderAcl.size()), 0) != 0) {
                std::cout << "[  SKIPPED ] " << c.name << ": the file system keeps no ACL\n";
                continue;
            }
        }
        struct stat before {};
        ASSERT_EQ(::stat(name.constData(), &before), 0);

        const QString other = folder + QStringLiteral("/other.INI");
        // The second name shares the inode, so the content must change in place for both names to
        // see it.
        if (c.setup == Setup::HardLink) {
            ASSERT_EQ(::link(name.constData(), QFile::encodeName(other).constData()), 0);
        }
        if (c.setup == Setup::SymLink) {
            ASSERT_TRUE(QFile::link(ini, other));
        }
        // In the SymLink row the write goes through the link. The link's target must be replaced
        // while the link stays a link.
        const QString written = c.setup == Setup::SymLink ? other : ini;
        if (c.setup == Setup::FolderReadOnly) {
            // Root may create files in a folder without write permission; not in an immutable one.
            if (root ? !SetImmutable(folder, true) : ::chmod(QFile::encodeName(folder).constData(), 0555) != 0) {
                std::cout << "[  SKIPPED ] " << c.name << ": the folder cannot be closed to new files\n";
                continue;
            }
        }

        // In the FolderReadOnly row no file can be made beside fw.INI, so a write that succeeds
        // had to change it in place.
        EXPECT_EQ(WritePrivateProfileString(u"Rolling Code", u"Count", u"0002", written), c.written);

        // Reopens the folder before the checks, so the temporary folder can be cleaned up. chmod
        // also runs for root, where it only sets the folder's own mode.
        if (c.setup == Setup::FolderReadOnly) {
            if (root)
                SetImmutable(folder, false);
            ::chmod(QFile::encodeName(folder).constData(), 0755);
        }
        const QString expected = c.written ? QStringLiteral("0002") : QStringLiteral("0001");
        EXPECT_EQ(GetPrivateProfileString(u"Rolling Code", u"Count", QString(), 260, ini), expected);
        struct stat after {};
        ASSERT_EQ(::stat(name.constData(), &after), 0);
        // 07777 includes the setuid, setgid and sticky bits, so none may be gained or lost.
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        // Comparing inodes tells whether the rewrite went in place or through a new file, as each
        // row requires.
        EXPECT_EQ(after.st_ino == before.st_ino, c.inode == Inode::Kept);
        if (c.setup == Setup::HardLink || c.setup == Setup::SymLink) {
            EXPECT_EQ(GetPrivateProfileString(u"Rolling Code", u"Count", QString(), 260, other), expected);
            // The link name must still be a symbolic link, not a copy put in its place.
            EXPECT_EQ(QFileInfo(other).isSymLink(), c.setup == Setup::SymLink);
        }
        if (c.setup == Setup::AclAndAttribute) {
            // The ACL must come back byte for byte, all 44 bytes.
            EXPECT_EQ(Attribute(ini, "system.posix_acl_access"), acl);
            EXPECT_EQ(Attribute(ini, "user.note"), QByteArray("kept"));
        }
        if (c.setup == Setup::FolderDefaultAcl) {
            // Empty means the folder's default ACL did not reach the new file.
            EXPECT_EQ(Attribute(ini, "system.posix_acl_access"), QByteArray());
        }
        // Nothing is left beside the file.
        const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        // Two names for the link rows, one otherwise: no temporary file is left.
        EXPECT_EQ(left.size(), c.setup == Setup::HardLink || c.setup == Setup::SymLink ? 2 : 1) << left.join(u' ').toStdString();
    }
}

// A write that cannot complete, for want of space or under a file-size limit, leaves the old content
// whole under every name, and says so.
TEST_F(PrivateProfileFile, ARewriteThatCannotFitLosesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    const QString disk = path(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(disk));
    // A 64 KiB tmpfs can be filled quickly to force a failing write.
    if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    // Unmounts on every exit from the test, including failed assertions; MNT_DETACH lets it go
    // even while still in use.
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(disk)};

    // 4096 bytes that end in a section the rewrite must not lose.
    QByteArray before = "[Rolling Code]\r\nStep=1\r\n[Other]\r\n;";
    // 9 is the length of "\r\nKeep=me", so the file is exactly 4096 bytes and ends in the section
    // to keep.
    before += QByteArray(4096 - before.size() - 9, 'x') + "\r\nKeep=me";
    ASSERT_EQ(before.size(), 4096);
    // Step=1 becomes a 601-character value, 600 bytes more, giving 4696 bytes, past both the
    // 4096-byte limit and one block.
    const QString value = QString(600, u'0') + QLatin1Char('1');  // the file grows by a block

    enum class Limit { FullDisk, FileSize };
    const struct {
        const char* name;
        Limit limit;
        // hardLink rows force a rewrite in place, as a shared inode must be kept; the other rows
        // write a new file and rename it.
        bool hardLink;
    } cases[] = {
        {"full disk, in place", Limit::FullDisk, true},
        {"full disk, beside and renamed", Limit::FullDisk, false},
        {"file-size limit, in place", Limit::FileSize, true},
        {"file-size limit, beside and renamed", Limit::FileSize, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row on an empty disk, so filler or leftovers from the last row cannot change
        // the outcome.
        QDir(disk).removeRecursively();
        QDir().mkpath(disk);
        const QString ini = disk + QStringLiteral("/fw.INI");
        const QString twin = disk + QStringLiteral("/twin.INI");
        {
            QFile file(ini);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(before), before.size());
        }
        if (c.hardLink) {
            ASSERT_EQ(::link(QFile::encodeName(ini).constData(), QFile::encodeName(twin).constData()), 0);
        }
        const QString filler = disk + QStringLiteral("/filler");
        struct rlimit oldLimit {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
        if (c.limit == Limit::FullDisk) {
            QFile fill(filler);
            ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            // Writes blocks until a write or flush falls short, which leaves the small file system
            // full.
            while (fill.write(block) == block.size() && fill.flush()) {
            }
        } else {
            struct rlimit limit = oldLimit;
            // The soft limit of 4096 stops the file from growing past its current size.
            limit.rlim_cur = 4096;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        }

        QString why;
        const bool written = WritePrivateProfileString(u"Rolling Code", u"Step", value, ini, &why);
        // The limit is restored at once, so the reads below and later rows are not held to it.
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &oldLimit), 0);
        // Frees the space, so the checks below can read the files.
        QFile::remove(filler);

        EXPECT_FALSE(written);
        EXPECT_FALSE(why.isEmpty());
        // The old content must be whole under the name, and below under the second hard link too.
        EXPECT_EQ(read(ini), before);
        if (c.hardLink) {
            EXPECT_EQ(read(twin), before);
        }
        const QStringList left = QDir(disk).entryList(QDir::Files | QDir::Hidden | QDir::System);
        EXPECT_EQ(left.size(), c.hardLink ? 2 : 1) << left.join(u' ').toStdString();
    }
}

TEST_F(PrivateProfileFile, AFileOverOneMebibyteReadsAsMissingAndIsNotWritten)
{
    const QByteArray head = "[S]\r\nK=1\r\n;";
    const struct {
        const char* name;
        qsizetype size;
        bool read;
    } cases[] = {
        {"exactly 1 MiB", PrivateProfile::kMaxFileBytes, true},
        {"one byte more", PrivateProfile::kMaxFileBytes + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is exactly c.size bytes, head included, so the two rows sit on either side of
        // kMaxFileBytes.
        const QByteArray bytes = head + QByteArray(c.size - head.size(), 'x');
        const QString ini = write(QStringLiteral("big.INI"), bytes);
        // status starts as Read, so TooLarge can only come from fromFile.
        PrivateProfile::FileRead status = PrivateProfile::FileRead::Read;
        EXPECT_EQ(PrivateProfile::fromFile(ini, &status).value(u"S", u"K"),
                  c.read ? std::optional<QString>(QStringLiteral("1")) : std::nullopt);
        EXPECT_EQ(status, c.read ? PrivateProfile::FileRead::Read : PrivateProfile::FileRead::TooLarge);
        // Too large reads as missing, so GetPrivateProfileInt gives its default, 7.
        EXPECT_EQ(GetPrivateProfileInt(u"S", u"K", 7, ini), c.read ? 1 : 7);
        EXPECT_EQ(WritePrivateProfileString(u"S", u"K", u"2", ini), c.read);
        if (!c.read) {
            // The refused write must leave the large file's bytes as they were.
            EXPECT_EQ(read(ini), bytes);
        }
    }
}

TEST_F(PrivateProfileFile, WriteFailsWithoutTouchingWhatItCannotRead)
{
    // A folder where the file should be: it cannot be read, so it is not replaced.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("dir.INI")));
    // A folder under the file's name cannot be read as a file, so the write fails and the folder
    // stays.
    EXPECT_FALSE(WritePrivateProfileString(u"S", u"K", u"1", path(QStringLiteral("dir.INI"))));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("dir.INI"))).isDir());

    // A folder that does not exist cannot take the file.
    EXPECT_FALSE(WritePrivateProfileString(u"S", u"K", u"1", path(QStringLiteral("none/x.INI"))));

    const QString ini = write(QStringLiteral("kept.INI"), "[S]\nK=1\n");
    // A value with a line break is refused before the file is touched.
    EXPECT_FALSE(WritePrivateProfileString(u"S", u"K", u"2\n[T]", ini));
    EXPECT_EQ(read(ini), QByteArray("[S]\nK=1\n"));
}

} // namespace
