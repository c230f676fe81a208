// The skin: the unzipper's refusals, LoadSkin's texts and bitmaps, the painted background.
#include "bmp_bytes.h"
#include "guarded_path.h"
#include "isp_dialog.h"
#include "resource.h"
#include "scripted_prompts.h"
#include "temp_folder.h"
#include "temp_folder_env.h"
#include "unzipper.h"
#include "zip_builder.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Builds a UTF-16 little-endian file image: the byte order mark, then two bytes for each UTF-16
// code unit of text, low byte first. For "A" that is FF FE 41 00.
QByteArray Utf16Ini(const QString& text)
{
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : text) {
        char unit[2];
        qToLittleEndian<char16_t>(c.unicode(), unit);
        bytes.append(unit, 2);
    }
    return bytes;
}

// The archive with the compression method of the entry `name` set to `method` in its local header
// and in the central directory.
QByteArray WithMethod(QByteArray zip, const QByteArray& name, uint16_t method)
{
    // Finds every occurrence of the header signature and reads the two-byte name length at
    // nameLengthAt. It rewrites the two-byte field at methodAt only where the name that follows
    // matches exactly. The search resumes 4 bytes on, past the signature just found.
    const auto patch = [&](const char* signature, qsizetype nameLengthAt, qsizetype nameAt, qsizetype methodAt) {
        for (qsizetype at = zip.indexOf(signature); at >= 0; at = zip.indexOf(signature, at + 4)) {
            const qsizetype length = qFromLittleEndian<uint16_t>(zip.constData() + at + nameLengthAt);
            if (zip.mid(at + nameAt, length) == name)
                qToLittleEndian<uint16_t>(method, zip.data() + at + methodAt);
        }
    };
    // Local file header: name length at offset 26, name at 30, compression method at 8.
    patch("PK\x03\x04", 26, 30, 8);
    // Central directory header: name length at 28, name at 46, compression method at 10.
    patch("PK\x01\x02", 28, 46, 10);
    return zip;
}

// The archive with the CRC-32 and the uncompressed size of the entry `name` set to these, in its local
// header and in the central directory alike.
QByteArray WithCrcAndSize(QByteArray zip, const QByteArray& name, quint32 crc, quint32 size)
{
    // Same walk as in WithMethod, but it writes the CRC-32 at crcAt and the uncompressed size 8
    // bytes later, leaving the compressed size between them as it was.
    const auto patch = [&](const char* signature, qsizetype nameLengthAt, qsizetype nameAt, qsizetype crcAt) {
        for (qsizetype at = zip.indexOf(signature); at >= 0; at = zip.indexOf(signature, at + 4)) {
            const qsizetype length = qFromLittleEndian<uint16_t>(zip.constData() + at + nameLengthAt);
            if (zip.mid(at + nameAt, length) != name)
                continue;
            qToLittleEndian<quint32>(crc, zip.data() + at + crcAt);
            qToLittleEndian<quint32>(size, zip.data() + at + crcAt + 8);  // past the compressed size
        }
    };
    // The local header has the CRC at 14, so the size lands at 22; the central directory has the
    // CRC at 16 and the size at 24.
    patch("PK\x03\x04", 26, 30, 14);
    patch("PK\x01\x02", 28, 46, 16);
    return zip;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    // Creates any missing parent folders first; if that fails, the open below fails and the result
    // is false.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // True only when the whole buffer was written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString ReadText(const QString& path)
{
    QFile file(path);
    // An unreadable or missing file gives an empty string, which none of the non-empty expected
    // texts equal.
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

// The dialog over a temporary folder of its own, in file mode.
class SkinTest : public testing::Test {
protected:
    // Every test needs the temporary folder; a failed one stops the test before the dialog is
    // used.
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }
    // What an earlier unpacking left in the temporary folder.
    void writeSkinFile(const QString& relative, const QByteArray& bytes)
    {
        // Files go under SettingFiles/Settings/ in the temporary folder.
        ASSERT_TRUE(WriteFile(temp.filePath(QStringLiteral("SettingFiles/Settings/") + relative), bytes));
    }
    // Writes both faces of the Start, DeviceInfo and Exit buttons. Only the two Start names are
    // passed in, so a test can choose their case.
    void writeButtons(const char* startName, const char* startMoName)
    {
        // Each face has its own colour, so a test can tell the plain face from the hover face.
        writeSkinFile(QStringLiteral("Image/") + QLatin1String(startName), BmpBytes({128, 35}, Qt::blue));
        writeSkinFile(QStringLiteral("Image/") + QLatin1String(startMoName), BmpBytes({128, 35}, Qt::cyan));
        writeSkinFile(QStringLiteral("Image/DeviceInfo.bmp"), BmpBytes({128, 35}, Qt::darkGreen));
        writeSkinFile(QStringLiteral("Image/DeviceInfo_mo.bmp"), BmpBytes({128, 35}, Qt::green));
        // Exit faces are 20 by 20, unlike the 128 by 35 of the other buttons.
        writeSkinFile(QStringLiteral("Image/Exit.bmp"), BmpBytes({20, 20}, Qt::darkRed));
        writeSkinFile(QStringLiteral("Image/Exit_mo.bmp"), BmpBytes({20, 20}, Qt::red));
    }
    void start()
    {
        // The prompts are set before OnInitDialog, so any prompt raised during start-up reaches
        // the scripted double.
        dlg.setPrompts(&prompts);
        dlg.OnInitDialog();
    }
    // The dialog's own painting, without its controls.
    QImage paintedBackground()
    {
        // Starting from black, DrawWindowBackground without DrawChildren paints only the dialog's
        // background, so probes see the skin's painting and not the buttons.
        QImage surface(dlg.size(), QImage::Format_RGB32);
        surface.fill(Qt::black);
        dlg.render(&surface, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        return surface;
    }

    // Declared before dlg, so the folder exists while the dialog is built and is removed only
    // after the dialog is destroyed.
    ScopedTempFolder temp;
    ScriptedPrompts prompts;
    CKV8F6130_ISPDlg dlg;
};

}  // namespace

TEST(Unzipper, EntryNamesStayInsideTheFolder)
{
    // A path of nullopt means the name must be refused.
    struct Case {
        const char* name;
        std::optional<QStringList> path;
    };
    // The expected parts for every accepted spelling of the same entry.
    const QStringList settingsIni{QStringLiteral("Settings"), QStringLiteral("UISettings.ini")};
    // Backslashes and slashes both separate parts, repeated separators and "." parts collapse, and
    // a trailing separator gives an empty last part. Any "..", root, drive, UNC prefix, empty name
    // or name of only "." is refused, even a ".." that stays inside, as in a/../b.
    const Case cases[] = {
        {"Settings\\UISettings.ini", settingsIni},
        {"Settings/UISettings.ini", settingsIni},
        {"Settings\\\\UISettings.ini", settingsIni},
        {".\\Settings\\.\\UISettings.ini", settingsIni},
        {"Settings\\Image\\", QStringList{QStringLiteral("Settings"), QStringLiteral("Image"), QString()}},
        {"..\\..\\evil", std::nullopt},
        {"Settings\\..\\..\\evil", std::nullopt},
        {"a/../b", std::nullopt},
        {"/etc/evil", std::nullopt},
        {"\\evil", std::nullopt},
        {"\\\\server\\share\\evil", std::nullopt},
        {"C:\\evil", std::nullopt},
        {"c:evil", std::nullopt},
        {"", std::nullopt},
        {".\\", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // EntryPath gives the parts below the folder, or nullopt for a refused name.
        EXPECT_EQ(Unzipper::EntryPath(QString::fromLatin1(c.name)), c.path);
    }
}

TEST(Unzipper, RefusedEntriesAreSkippedAndTheRestUnpacked)
{
    QTemporaryDir outer;
    ASSERT_TRUE(outer.isValid());
    // Two levels deep, so that "..\\.." would land inside outer, where the checks below look for
    // escapes.
    const QString target = outer.filePath(QStringLiteral("a/b/target"));
    ASSERT_TRUE(QDir().mkpath(target));
    // Two parent escapes and one absolute name are expected to give three errors, while the other
    // two entries are still written; a false third field makes the entry stored rather than
    // deflated.
    const QByteArray zip = MakeZip({
        {"Settings\\UISettings.ini", "ini"},
        {"..\\..\\evil", "evil"},
        {"../evil2", "evil"},
        {QFile::encodeName(outer.filePath(QStringLiteral("absolute"))), "evil"},
        {"Settings\\Image\\Background.bmp", "bmp", false},
    });
    ASSERT_FALSE(zip.isEmpty());

    Unzipper unzipper;
    ASSERT_TRUE(unzipper.OpenZip(zip));
    // False because entries were refused, even though the others were unpacked.
    EXPECT_FALSE(unzipper.UnzipTo(OpenFolder(target)));
    EXPECT_EQ(unzipper.errors().size(), 3) << unzipper.errors().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(ReadText(target + QStringLiteral("/Settings/UISettings.ini")), QStringLiteral("ini"));
    EXPECT_EQ(ReadText(target + QStringLiteral("/Settings/Image/Background.bmp")), QStringLiteral("bmp"));
    // Every place the refused entries could have reached, from target upward or by the absolute
    // name.
    for (const char* escaped : {"a/evil", "a/b/evil", "a/evil2", "a/b/evil2", "evil", "absolute"})
        EXPECT_FALSE(QFileInfo::exists(outer.filePath(QLatin1String(escaped)))) << escaped;
}

TEST(Unzipper, WritesNeverGoThroughLinksAndReplaceFiles)
{
    QTemporaryDir outer;
    ASSERT_TRUE(outer.isValid());
    const QString target = outer.filePath(QStringLiteral("target"));
    const QString elsewhere = outer.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(target) && QDir().mkpath(elsewhere));
    ASSERT_TRUE(WriteFile(elsewhere + QStringLiteral("/victim"), "keep"));
    // A folder link and a file link planted where entries go, and an old file to be replaced.
    ASSERT_TRUE(QFile::link(elsewhere, target + QStringLiteral("/Linked")));
    ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/victim"), target + QStringLiteral("/victim")));
    // Longer than the new content, so a write that did not truncate would leave old bytes after
    // "new".
    ASSERT_TRUE(WriteFile(target + QStringLiteral("/old.txt"), "a much longer old content"));

    Unzipper unzipper;
    // Linked\\victim would pass through the folder link, and victim would write through the file
    // link.
    ASSERT_TRUE(unzipper.OpenZip(MakeZip({{"Linked\\victim", "evil"}, {"victim", "new"}, {"old.txt", "new"}})));
    // Only the entry through the folder link is refused, hence false here and one error below.
    EXPECT_FALSE(unzipper.UnzipTo(OpenFolder(target)));
    EXPECT_EQ(ReadText(elsewhere + QStringLiteral("/victim")), QStringLiteral("keep"));
    // The file link itself was replaced by a plain file; the folder link was not entered.
    EXPECT_FALSE(QFileInfo(target + QStringLiteral("/victim")).isSymLink());
    EXPECT_EQ(ReadText(target + QStringLiteral("/victim")), QStringLiteral("new"));
    EXPECT_EQ(ReadText(target + QStringLiteral("/old.txt")), QStringLiteral("new"));
    EXPECT_EQ(unzipper.errors().size(), 1);
}

// Entries that could not be checked, or would land under another name, are refused like a bad CRC.
TEST(Unzipper, EntriesItCannotCheckOrNameWholeAreRefused)
{
    // Folders of 200 bytes keep every part of the path within the file system's name limit.
    const QByteArray folders = QByteArray(200, 'd') + '/' + QByteArray(200, 'e') + '/' + QByteArray(200, 'f') + '/'
                               + QByteArray(200, 'g') + '/';
    // Exactly kMaxNameBytes long: four 200-byte folders and their slashes take 804 bytes, and the
    // 'n's fill the rest.
    const QByteArray fullName = folders + QByteArray(Unzipper::kMaxNameBytes - folders.size(), 'n');
    // Each case pairs good.txt, which must always unpack, with a second entry. Methods 12 and 99
    // are patched into a stored entry, and the last name, one byte over, would be cut to fullName.
    // The stored case and the name that exactly fills the buffer must be accepted.
    const struct {
        const char* name;
        QByteArray archive;
        QByteArray entry;  // written only when accepted
        bool accepted;
    } cases[] = {
        {"stored", MakeZip({{"good.txt", "good"}, {"packed.txt", "packed", false}}), "packed.txt", true},
        {"method bzip2 (12)", WithMethod(MakeZip({{"good.txt", "good"}, {"packed.txt", "packed", false}}), "packed.txt", 12),
         "packed.txt", false},
        {"method 99", WithMethod(MakeZip({{"good.txt", "good"}, {"packed.txt", "packed", false}}), "packed.txt", 99),
         "packed.txt", false},
        {"name that fills the buffer", MakeZip({{"good.txt", "good"}, {fullName, "packed"}}), fullName, true},
        // Cut to the buffer it would be written as fullName.
        {"name one byte longer", MakeZip({{"good.txt", "good"}, {fullName + 'x', "packed"}}), fullName, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.archive.isEmpty());
        QTemporaryDir target;
        ASSERT_TRUE(target.isValid());
        Unzipper unzipper;
        ASSERT_TRUE(unzipper.OpenZip(c.archive));
        // The result, the error count and the entry's presence must all agree with the case.
        EXPECT_EQ(unzipper.UnzipTo(OpenFolder(target.path())), c.accepted);
        EXPECT_EQ(unzipper.errors().size(), c.accepted ? 0 : 1);
        // A refused entry does not undo the entry written before it.
        EXPECT_EQ(ReadText(target.filePath(QStringLiteral("good.txt"))), QStringLiteral("good"));
        // For the over-long name this checks for fullName, the name it would be written under if
        // it were not refused.
        const QString entry = target.filePath(QFile::decodeName(c.entry));
        EXPECT_EQ(QFileInfo::exists(entry), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(ReadText(entry), QStringLiteral("packed"));
        }
    }
}

TEST(Unzipper, DamagedArchivesAndEntries)
{
    Unzipper unzipper;
    // Bytes that are no zip at all, and empty input, both fail at OpenZip.
    EXPECT_FALSE(unzipper.OpenZip("not a zip archive at all"));
    EXPECT_FALSE(unzipper.OpenZip(QByteArray()));

    // A stored entry whose bytes no longer match its CRC is not written.
    QByteArray zip = MakeZip({{"good.txt", "good", false}, {"bad.txt", "0123456789", false}});
    // The entry is stored, so its bytes appear as written in the archive and can be found and
    // changed in place.
    const qsizetype at = zip.indexOf("0123456789");
    ASSERT_GT(at, 0);
    // One changed byte keeps the size but breaks the CRC.
    zip[at] = 'X';
    QTemporaryDir target;
    ASSERT_TRUE(unzipper.OpenZip(zip));
    EXPECT_FALSE(unzipper.UnzipTo(OpenFolder(target.path())));
    EXPECT_EQ(ReadText(target.filePath(QStringLiteral("good.txt"))), QStringLiteral("good"));
    EXPECT_FALSE(QFileInfo::exists(target.filePath(QStringLiteral("bad.txt"))));
}

// The library checks an entry's CRC only when its declared size was read to the end: an entry
// that declares more than it holds must not slip through with a wrong CRC.
TEST(Unzipper, AnEntryIsCheckedWholeWhateverSizeItDeclares)
{
    const QByteArray content = "0123456789";
    // CRC-32 of the true content, so cases can keep it or flip its low bit with ^ 1.
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(content.constData()), uInt(content.size())));
    // A declared size of 110 claims 100 bytes the entry does not hold, and 5 claims fewer than it
    // holds. Only the CRC and size as written are accepted; a wrong size is refused even with the
    // right CRC.
    const struct {
        const char* name;
        bool deflate;
        quint32 crc;
        quint32 size;
        bool accepted;
    } cases[] = {
        {"stored, as written", false, crc, 10, true},
        {"stored, wrong CRC, 100 bytes more declared", false, crc ^ 1, 110, false},
        {"stored, right CRC, 100 bytes more declared", false, crc, 110, false},
        {"deflated, wrong CRC, 100 bytes more declared", true, crc ^ 1, 110, false},
        {"deflated, fewer bytes declared", true, crc, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both headers of bad.txt get the case's CRC and size; good.txt keeps the values MakeZip
        // gave it.
        const QByteArray zip =
            WithCrcAndSize(MakeZip({{"good.txt", "good"}, {"bad.txt", content, c.deflate}}), "bad.txt", c.crc, c.size);
        QTemporaryDir target;
        Unzipper unzipper;
        ASSERT_TRUE(unzipper.OpenZip(zip));
        EXPECT_EQ(unzipper.UnzipTo(OpenFolder(target.path())), c.accepted)
            << unzipper.errors().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(ReadText(target.filePath(QStringLiteral("good.txt"))), QStringLiteral("good"));
        EXPECT_EQ(QFileInfo::exists(target.filePath(QStringLiteral("bad.txt"))), c.accepted);
    }
}

// Refused entries count toward the archive's limit: many entries that all unpack past the entry
// limit cannot each inflate that much.
TEST(Unzipper, RefusedEntriesCountTowardTheLimit)
{
    // 1 MiB per entry and 4 MiB in all, passed to the Unzipper constructor below.
    constexpr qint64 kEntryLimit = 1 << 20;
    constexpr qint64 kTotalLimit = 4 << 20;
    const qint64 big = kEntryLimit + 1;
    // A deflate stream of kEntryLimit + 1 zeros, one byte past the per-entry limit.
    const QByteArray stream = DeflatedZeros(big);
    ASSERT_FALSE(stream.isEmpty());
    // The CRC of the big zeros is computed in 1 MiB pieces; with big = 1 MiB + 1, the loop runs
    // twice, the second time over a single byte.
    const QByteArray zeros(1 << 20, '\0');
    uLong crc = crc32(0, nullptr, 0);
    for (qint64 left = big; left > 0; left -= zeros.size())
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.constData()), uInt(std::min<qint64>(left, zeros.size())));
    std::vector<ZipEntry> entries;
    // 4 MiB / 1 MiB gives four big entries, which together declare 4 MiB + 4 bytes, past
    // kTotalLimit, so small.txt after them is expected to be refused as well.
    const qint64 refusedUntilFull = kTotalLimit / kEntryLimit;
    for (qint64 i = 0; i < refusedUntilFull; ++i)
        entries.push_back({"big" + QByteArray::number(i), stream, true, big, quint32(crc)});
    entries.push_back({"small.txt", "small"});
    const QByteArray zip = MakeZip(entries);
    ASSERT_FALSE(zip.isEmpty());

    QTemporaryDir target;
    Unzipper unzipper(kEntryLimit, kTotalLimit);
    ASSERT_TRUE(unzipper.OpenZip(zip));
    EXPECT_FALSE(unzipper.UnzipTo(OpenFolder(target.path())));
    // One error for each big entry and one for small.txt.
    EXPECT_EQ(unzipper.errors().size(), refusedUntilFull + 1) << unzipper.errors().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(target.filePath(QStringLiteral("small.txt"))));
}

// Windows started together each write the archive's copy and unpack the skin while the others
// read it: every file each one reads back is whole, and no write fails.
TEST(Unzipper, WindowsUnpackingAtOnceEachReadTheWholeSkin)
{
    QFile sample(QStringLiteral(KV_SAMPLE_SKIN_ZIP));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    const QByteArray archive = sample.readAll();
    const QString settingFiles = QStringLiteral("SettingFiles");
    // The skin's files as one unpacking leaves them, and the archive's copy.
    std::vector<std::pair<QStringList, QByteArray>> files{{{settingFiles + QStringLiteral(".zip")}, archive}};
    QTemporaryDir reference;
    Unzipper once;
    // A single reference unpacking gives the expected bytes of every file.
    ASSERT_TRUE(once.OpenZip(archive) && once.UnzipTo(OpenFolder(reference.path())));
    for (QDirIterator it(reference.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Paths are kept as lists of names under SettingFiles, the form in which the children read
        // them back.
        files.emplace_back(QStringList{settingFiles} + QDir(reference.path()).relativeFilePath(path).split(u'/'),
                           file.readAll());
    }
    // Eight unpacked files plus the archive's copy.
    ASSERT_EQ(files.size(), 9u);

    constexpr int kWindows = 4;
    constexpr int kRounds = 8;
    constexpr int kUnpackings = 4;
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    // Each round uses a fresh folder, so the windows race on an empty tree.
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const QString folder = shared.filePath(QString::number(round));
        ASSERT_TRUE(QDir().mkdir(folder));
        // A start gate: each child blocks reading go until the parent closes both ends, which
        // makes every pending read return at once.
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<std::pair<pid_t, int>> windows;  // each child and the pipe of its report
        for (int i = 0; i < kWindows; ++i) {
            int report[2];
            ASSERT_EQ(::pipe(report), 0);
            // Each child stands for one window and sends its failures as text on its own pipe;
            // empty text means success.
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(go[1]);
                ::close(report[0]);
                char byte = 0;
                (void)!::read(go[0], &byte, 1);  // all set off together
                // Past the gate, each child writes the archive copy, unpacks below SettingFiles
                // and reads back every file, kUnpackings times, while the others do the same.
                const OpenedFolder base = OpenFolder(folder);
                QStringList failures;
                for (int n = 0; n < kUnpackings; ++n) {
                    QString why;
                    if (!WriteFileBelow(base, files.front().first, archive, &why))
                        failures << why;
                    Unzipper unzipper;
                    if (!unzipper.OpenZip(archive) || !unzipper.UnzipTo(base, {settingFiles}))
                        failures << unzipper.errors();
                    for (const auto& [names, bytes] : files) {
                        // 1 << 24 caps each read at 16 MiB.
                        const std::optional<QByteArray> got = ReadFileBelow(base, names, 1 << 24, false, &why);
                        // Any read that differs from the reference is a failure; the message gives
                        // the size read, or why there was nothing to read.
                        if (got != bytes)
                            failures << names.join(u'/') + QStringLiteral(": ")
                                            + (got ? QStringLiteral("%1 of %2 bytes, or others").arg(got->size()).arg(bytes.size()) : why);
                    }
                }
                // Only the first 10 failures are sent; _exit then ends the child without running
                // atexit handlers or static destructors in the forked copy.
                const QByteArray text = failures.mid(0, 10).join(u'\n').toUtf8();
                (void)!::write(report[1], text.constData(), size_t(text.size()));
                ::_exit(0);
            }
            ::close(report[1]);
            // The parent keeps only the read end, so once the child exits no write end is left and
            // the parent's read reaches end of file.
            windows.emplace_back(child, report[0]);
            ASSERT_GT(child, 0);
        }
        ::close(go[0]);
        ::close(go[1]);
        // Each report is read to end of file before waitpid, so no child stays blocked on a full
        // pipe while the parent waits.
        for (const auto& [child, report] : windows) {
            QByteArray text;
            char chunk[4096];
            for (ssize_t n; (n = ::read(report, chunk, sizeof chunk)) > 0;)
                text.append(chunk, n);
            ::close(report);
            int status = -1;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            // An empty report means no write failed and every read matched.
            EXPECT_EQ(text.toStdString(), "");
        }
        // Nothing half-made is left beside the files.
        for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            EXPECT_FALSE(it.next().contains(QLatin1String("/.kv-")));
    }
}

// Without skin files, the dialog has empty texts, no bitmaps and only its palette's window colour.
TEST_F(SkinTest, FileModeWithoutAnUnpackedSkinShowsNothingOfOne)
{
    start();
    EXPECT_FALSE(dlg.m_bBuiltInFirmware);
    EXPECT_EQ(dlg.m_lblTitle.text(), QString());
    EXPECT_EQ(dlg.windowTitle(), QString());
    EXPECT_EQ(dlg.m_btnStart.text(), QString());
    EXPECT_EQ(dlg.m_btnDeviceInfo.text(), QString());
    EXPECT_EQ(dlg.m_strStartMsg, QString());
    EXPECT_EQ(dlg.m_strSuccessMsg, QString());
    EXPECT_EQ(dlg.m_strFailMsg, QString());
    EXPECT_TRUE(dlg.m_imgBackground.isNull());
    EXPECT_FALSE(dlg.m_btnStart.hasBitmaps());
    EXPECT_FALSE(dlg.m_btnExit.hasBitmaps());
    // Nothing painted over the dialog's own background.
    EXPECT_EQ(paintedBackground().pixelColor(300, 200), dlg.palette().color(QPalette::Window));
}

TEST_F(SkinTest, AnEarlierUnpackingGivesTextsAndBitmaps)
{
    // 300 characters, more than the 259 the dialog keeps.
    const QString longTitle = QString(300, QLatin1Char('T'));
    // The INI is written as UTF-16 with a byte order mark and CRLF line ends.
    writeSkinFile(QStringLiteral("UISettings.ini"),
                  Utf16Ini(QStringLiteral("[UISettings]\r\nISPTitle=%1\r\nISPStartMSG=Go\r\nISPSuccessMSG=Done\r\n"
                                          "ISPFailMSG=Failed\r\nStartButtonString=Begin\r\nDeviceButtonString=Info\r\n")
                               .arg(longTitle)));
    // Stored in lower case, asked for as "Start.bmp" and "Start_Mo.bmp".
    writeButtons("start.bmp", "start_mo.bmp");
    start();

    // The title is cut to its first 259 characters in both the label and the window title.
    EXPECT_EQ(dlg.m_lblTitle.text(), longTitle.left(259));
    EXPECT_EQ(dlg.windowTitle(), longTitle.left(259));
    EXPECT_EQ(dlg.m_strStartMsg, QStringLiteral("Go"));
    EXPECT_EQ(dlg.m_strSuccessMsg, QStringLiteral("Done"));
    EXPECT_EQ(dlg.m_strFailMsg, QStringLiteral("Failed"));
    EXPECT_EQ(dlg.m_btnStart.text(), QStringLiteral("Begin"));
    EXPECT_EQ(dlg.m_btnDeviceInfo.text(), QStringLiteral("Info"));

    // The faces written by writeButtons: 128 by 35, with cyan for the hover face.
    EXPECT_EQ(dlg.m_imgStart.size(), QSize(128, 35));
    EXPECT_EQ(dlg.m_imgStartMo.pixelColor(0, 0), QColor(Qt::cyan));
    // Each of the three buttons has both of its faces, so each gets its bitmaps.
    for (BitmapButton* button : {&dlg.m_btnStart, &dlg.m_btnDeviceInfo, &dlg.m_btnExit})
        EXPECT_TRUE(button->hasBitmaps()) << button->objectName().toStdString();
    // The buttons own their bitmaps now.
    EXPECT_EQ(dlg.m_hbmStart, nullptr);
    EXPECT_EQ(dlg.m_hbmExitMo, nullptr);
    // Start sits at 30,55 and Exit at 573,5, each sized to its face.
    EXPECT_EQ(dlg.m_btnStart.geometry(), QRect(30, 55, 128, 35));
    EXPECT_EQ(dlg.m_btnExit.geometry(), QRect(573, 5, 20, 20));
}

TEST_F(SkinTest, AMissingHoverFaceLeavesTheButtonWithoutBitmaps)
{
    // A valid plain face paired with a hover face that is not a bitmap.
    writeSkinFile(QStringLiteral("Image/Start.bmp"), BmpBytes({128, 35}, Qt::blue));
    writeSkinFile(QStringLiteral("Image/Start_Mo.bmp"), "not a bitmap");
    start();
    EXPECT_FALSE(dlg.m_imgStart.isNull());
    EXPECT_TRUE(dlg.m_imgStartMo.isNull());
    // One unreadable face leaves the button without bitmaps, while the good face stays loaded.
    EXPECT_FALSE(dlg.m_btnStart.hasBitmaps());
}

TEST_F(SkinTest, TheBackgroundFillsTheClientArea)
{
    // Four quadrants of a bitmap of another size: each lands on its quarter of the window.
    QImage quadrants(300, 100, QImage::Format_RGB32);
    // 300 by 100, with quadrants of red, green, blue and yellow.
    quadrants.fill(Qt::red);
    QPainter painter(&quadrants);
    painter.fillRect(150, 0, 150, 50, Qt::green);
    painter.fillRect(0, 50, 150, 50, Qt::blue);
    painter.fillRect(150, 50, 150, 50, Qt::yellow);
    painter.end();
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    quadrants.save(&buffer, "BMP");
    // An upper-case name, which the probes below expect to be found.
    writeSkinFile(QStringLiteral("Image/BACKGROUND.BMP"), bmp);
    start();

    const QImage painted = paintedBackground();
    const int w = dlg.width();
    const int h = dlg.height();
    // The window is 600 by 408, so the 300 by 100 bitmap is stretched 2 times across and 4.08
    // times down.
    ASSERT_EQ(QSize(w, h), QSize(600, 408));
    struct Probe {
        QPoint at;
        QColor colour;
    };
    // Probes sit at the corners of each quadrant on both sides of the middle lines, w / 2 = 300
    // and h / 2 = 204, so a shifted or unscaled image shows a wrong colour.
    const Probe probes[] = {
        {{0, 0}, Qt::red},           {{w / 2 - 1, h / 2 - 1}, Qt::red},    {{w / 2, 0}, Qt::green},
        {{w - 1, h / 2 - 1}, Qt::green}, {{0, h / 2}, Qt::blue},           {{w / 2 - 1, h - 1}, Qt::blue},
        {{w / 2, h / 2}, Qt::yellow},    {{w - 1, h - 1}, Qt::yellow},
    };
    for (const Probe& probe : probes) {
        // Labels any failure with the probe's coordinates.
        SCOPED_TRACE(testing::Message() << probe.at.x() << "," << probe.at.y());
        EXPECT_EQ(painted.pixelColor(probe.at), probe.colour);
    }
}
