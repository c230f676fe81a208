/*
 * Tests the shell helpers: StrToIntEx and StrToIntChecked read integers from text, PathFolder,
 * PathFileTitle and RollingCodeIniPath split a firmware path and build its settings path, and
 * PathFileExists checks for files. Most tests run a table of cases under SCOPED_TRACE, so a
 * failure names its input. Output variables start at -7, so a case expecting -7 proves that the
 * call left the output unwritten. The file-system tests build real files, folders and symbolic
 * links in temporary directories.
 */
#include "shell_helpers.h"

#include "files_test_support.h"

#include <QDir>

#include <unistd.h>

namespace {

// Reading stops at the first non-digit: "0X12G4" gives 0x12. Extra hex digits wrap silently:
// "0x123456789" keeps its low 32 bits, 0x23456789, and "0xFFFFFFFF" gives -1. A "0x" with no hex
// digit after it fails.
TEST(StrToIntEx, ReadsLeadingDigitsOfDecimalAndHexText)
{
    struct Case {
        const char* text;
        unsigned flags;
        bool ok;
        int value;
    };
    const Case cases[] = {
        {"0x7A3D", STIF_SUPPORT_HEX, true, 0x7A3D},
        {"0x7a3d", STIF_SUPPORT_HEX, true, 0x7A3D},
        {"0X12G4", STIF_SUPPORT_HEX, true, 0x12},  // leading digits only
        {"0x", STIF_SUPPORT_HEX, false, -7},
        {"0xG1", STIF_SUPPORT_HEX, false, -7},
        {"0x 1", STIF_SUPPORT_HEX, false, -7},
        {"0xFFFFFFFF", STIF_SUPPORT_HEX, true, -1},
        {"0x123456789", STIF_SUPPORT_HEX, true, 0x23456789},  // wraps, no overflow
        {"4096", STIF_SUPPORT_HEX, true, 4096},
        {"  -12abc", STIF_DEFAULT, true, -12},
        {"0x10", STIF_DEFAULT, true, 0},  // without hex support "0x" is the number 0
        {"", STIF_DEFAULT, false, -7},
        {"abc", STIF_SUPPORT_HEX, false, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int value = -7;
        // Expected value -7 on a false result means the output must stay untouched.
        EXPECT_EQ(StrToIntEx(QString::fromLatin1(c.text), c.flags, &value), c.ok);
        EXPECT_EQ(value, c.value);
    }
}

// Unlike StrToIntEx, a number beyond int reports OutOfRange and leaves the output at -7.
// "0xFFFFFFFF" is out of range here, not -1, while "-2147483648" still fits. Leading zeros in
// "0x0…01" do not count toward overflow, and spaces around " 0x10 " are accepted.
TEST(StrToIntChecked, NumbersOutsideTheIntRangeAreNotWrapped)
{
    struct Case {
        const char* text;
        unsigned flags;
        IntTextRead read;
        int value;
    };
    const Case cases[] = {
        {"2147483647", STIF_DEFAULT, IntTextRead::Fits, 2147483647},
        {"2147483648", STIF_DEFAULT, IntTextRead::OutOfRange, -7},
        {"4294967297", STIF_DEFAULT, IntTextRead::OutOfRange, -7},
        {"-1", STIF_DEFAULT, IntTextRead::Fits, -1},
        {"-2147483648", STIF_DEFAULT, IntTextRead::Fits, -2147483647 - 1},
        {"-2147483649", STIF_DEFAULT, IntTextRead::OutOfRange, -7},
        {" 0x10 ", STIF_SUPPORT_HEX, IntTextRead::Fits, 16},
        {"0x7FFFFFFF", STIF_SUPPORT_HEX, IntTextRead::Fits, 2147483647},
        {"0xFFFFFFFF", STIF_SUPPORT_HEX, IntTextRead::OutOfRange, -7},
        {"0x00000000000000000001", STIF_SUPPORT_HEX, IntTextRead::Fits, 1},  // leading zeros are no overflow
        {"0x", STIF_SUPPORT_HEX, IntTextRead::NoDigits, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int value = -7;
        EXPECT_EQ(StrToIntChecked(QString::fromLatin1(c.text), c.flags, &value), c.read);
        EXPECT_EQ(value, c.value);
    }
}

// The folder keeps its trailing slash, and the title drops only the last extension. The settings
// path is folder plus title plus ".INI", so "/fw/" gives an empty title and "/fw/.INI".
TEST(ShellPaths, IniPathIsFolderTitleAndIni)
{
    const struct {
        const char* path;
        const char* folder;
        const char* title;
        const char* ini;
    } cases[] = {
        {"/fw/keyboard.rev.KV8", "/fw/", "keyboard.rev", "/fw/keyboard.rev.INI"},
        {"keyboard.KV8", "", "keyboard", "keyboard.INI"},
        {"/fw.d/image", "/fw.d/", "image", "/fw.d/image.INI"},  // a dot in the folder is no extension
        {"/fw/image.hex", "/fw/", "image", "/fw/image.INI"},
        {"/fw/", "/fw/", "", "/fw/.INI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(PathFolder(QString::fromLatin1(c.path)), QString::fromLatin1(c.folder));
        EXPECT_EQ(PathFileTitle(QString::fromLatin1(c.path)), QString::fromLatin1(c.title));
        EXPECT_EQ(RollingCodeIniPath(QString::fromLatin1(c.path)), QString::fromLatin1(c.ini));
    }
}

// Gives the tests FilesTest's m_dir and its write and path helpers.
class PathFileExistsTest : public FilesTest {};

// An existing file named exactly title plus ".INI" wins. Otherwise the first case-insensitive
// match in byte order wins, so "FW.iNi" beats "Fw.ini" and "fw.ini" because capitals sort first.
// Otherwise the default name is kept.
TEST_F(PathFileExistsTest, IniBesideTheFirmwareIsFoundWhateverItsCase)
{
    const struct {
        const char* name;
        QStringList present;
        const char* firmware;
        const char* ini;  // the name used for reads and writes
    } cases[] = {
        {"lower case", {QStringLiteral("fw.ini")}, "fw.KV8", "fw.ini"},
        {"mixed case", {QStringLiteral("FW.Ini")}, "fw.KV8", "FW.Ini"},
        {"the exact name first", {QStringLiteral("fw.ini"), QStringLiteral("fw.INI")}, "fw.KV8", "fw.INI"},
        {"else the first in byte order", {QStringLiteral("fw.ini"), QStringLiteral("Fw.ini"), QStringLiteral("FW.iNi")},
         "fw.hex", "FW.iNi"},
        {"none", {QStringLiteral("other.INI"), QStringLiteral("fw.INI.bak")}, "fw.bin", "fw.INI"},
        // Only a regular file, or a link of the user's to one, is a settings file; "dir:" makes a folder.
        {"a folder of the exact name is passed over", {QStringLiteral("dir:FW.INI"), QStringLiteral("fw.ini")}, "FW.KV8",
         "fw.ini"},
        {"a folder alone keeps the name", {QStringLiteral("dir:fw.INI")}, "fw.KV8", "fw.INI"},
        {"the user's link to a file", {QStringLiteral("link:FW.ini")}, "fw.KV8", "FW.ini"},
        // Only ASCII letters are folded.
        {"long s is no s", {QString::fromUtf8("te\u017Ft.INI")}, "test.KV8", "test.INI"},
        {"the Kelvin sign is no K", {QString::fromUtf8("\u212Ab.INI")}, "kb.KV8", "kb.INI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case keeps one case's files from matching in the next.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QStringList names;
        for (const QString& entry : c.present) {
            // section(':', -1) strips a "dir:" or "link:" prefix and leaves plain names whole.
            const QString name = entry.section(QLatin1Char(':'), -1);
            names << name;
            if (entry.startsWith(QLatin1String("dir:"))) {
                ASSERT_TRUE(QDir(dir.path()).mkdir(name));
                continue;
            }
            // For a link entry, the real file is named "target" and the listed name becomes a
            // symlink to it.
            QFile file(dir.filePath(entry.startsWith(QLatin1String("link:")) ? QStringLiteral("target") : name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            if (entry.startsWith(QLatin1String("link:"))) {
                ASSERT_TRUE(QFile::link(file.fileName(), dir.filePath(name)));
            }
        }
        const QString ini = RollingCodeIniPath(dir.filePath(QString::fromLatin1(c.firmware)));
        EXPECT_EQ(ini, dir.filePath(QString::fromLatin1(c.ini)));
        // The settings file should exist only if the resolved name was created. A folder left with
        // the default name therefore counts as existing, matching FindsFilesAndFolders.
        EXPECT_EQ(PathFileExists(ini), names.contains(QString::fromLatin1(c.ini)));
    }
}

TEST_F(PathFileExistsTest, FindsFilesAndFolders)
{
    // Folders count as existing. A missing file, an empty path and a dangling symlink do not.
    EXPECT_TRUE(PathFileExists(write(QStringLiteral("a.INI"), "x")));
    EXPECT_TRUE(PathFileExists(m_dir.path()));
    EXPECT_FALSE(PathFileExists(path(QStringLiteral("missing.INI"))));
    EXPECT_FALSE(PathFileExists(QString()));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("gone")), path(QStringLiteral("dangling.INI"))));
    EXPECT_FALSE(PathFileExists(path(QStringLiteral("dangling.INI"))));
    // Another user's link is there, so that its reader refuses it rather than passing it over.
    if (::geteuid() == 0) {
        // encodeName converts the path to the local 8-bit bytes that symlink and lchown take.
        const QByteArray link = QFile::encodeName(path(QStringLiteral("theirs.INI")));
        ASSERT_EQ(::symlink("/etc/hostname", link.constData()), 0);
        // lchown changes the owner of the link itself, not of its target.
        ASSERT_EQ(::lchown(link.constData(), 65534, 65534), 0);
        EXPECT_TRUE(PathFileExists(path(QStringLiteral("theirs.INI"))));
    }
}

} // namespace
