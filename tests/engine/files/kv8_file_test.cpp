/*
 * Tests for KV8 firmware files, which are a text header of kKv8HeaderSize bytes (256 in these
 * tests) followed by image bytes. Kv8HeaderMatches looks for the picked model name, trailing blank
 * included, within the header before its first NUL. Kv8ImageLength caps a file length. LoadKv8File
 * opens and checks a file, then reports the result, an error text and the INI lookup.
 * ReloadKv8Image copies the bytes after the header into a buffer or into the global g_byKV8Image.
 */
#include "kv8_file.h"

#include "chip_catalogue.h"
#include "files_test_support.h"

#include <QDir>

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace {

// Pads with NULs to the header size, or cuts longer text down to it.
QByteArray header(const QByteArray& text)
{
    QByteArray h = text;
    h.resize(kKv8HeaderSize, '\0');
    return h;
}

// Image byte i is i * 7 truncated to 8 bits, so each offset can be checked.
QByteArray kv8(const QByteArray& headerText, int imageBytes)
{
    QByteArray file = header(headerText);
    for (int i = 0; i < imageBytes; ++i)
        file.append(char(i * 7));
    return file;
}

// The blank in the pick is part of the name, so "KV8F61311" does not match and neither does a
// header that ends right after the name.
TEST(Kv8Header, KeepsThePickedNameWithItsBlank)
{
    const struct {
        const char* pick;
        QByteArray header;
        bool valid;
    } cases[] = {
        {"KV8F6131 ", "Model KV8F6131 rev 2", true},
        {"KV8F6131 ", "KV8F6131 ", true},
        {"KV8F6131 ", "Model KV8F61311 rev 2", false},        // a longer name is not the name
        {"KV8F6131 ", "model kv8f6131 rev 2", false},         // case-sensitive
        {"KV8F6131 ", QByteArray("KV8F6131\0 rev", 13), false},  // NUL after the name
        {"KV8F6131 ", QByteArray("x\0KV8F6131 rev", 14), false}, // name after the first NUL
        {"KV8F6131 ", "KV8F6131", false},
        {"KV8F61R48B ", "Firmware KV8F61R48B build", true},
        {"", "anything", true},                               // an empty pick is in every header
        {"", "", true},
        {"KV8F6131 ", "\xFF\xFE KV8F6131 \x80", true},        // 8-bit bytes around the name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pick) + " in " + c.header.toStdString());
        EXPECT_EQ(Kv8HeaderMatches(header(c.header), QString::fromLatin1(c.pick)), c.valid);
    }
    // Only the first 256 bytes are the header.
    EXPECT_FALSE(Kv8HeaderMatches(QByteArray(256, 'x') + "KV8F6131 ", u"KV8F6131 "));
}

// The result is the smaller of the length and 0x8400.
TEST(Kv8Header, LengthIsCappedAt0x8400)
{
    EXPECT_EQ(Kv8ImageLength(0x8464), 0x8400u);
    EXPECT_EQ(Kv8ImageLength(0x8400), 0x8400u);
    EXPECT_EQ(Kv8ImageLength(0x83FF), 0x83FFu);
    EXPECT_EQ(Kv8ImageLength(256), 256u);
    EXPECT_EQ(Kv8ImageLength(0), 0u);
}

class Kv8LoadFile : public FilesTest {};

TEST_F(Kv8LoadFile, OutcomesOfTheKv8Branch)
{
    // The file is 0x8464 bytes including the header, which is above the cap, so imageLength
    // becomes 0x8400.
    const QString good = write(QStringLiteral("keyboard.rev.KV8"), kv8("KV8F6131 keyboard", 0x8464 - 256));
    write(QStringLiteral("keyboard.rev.INI"), "[Rolling Code]\r\n");
    const QString bare = write(QStringLiteral("bare.KV8"), kv8("KV8F6131 keyboard", 0));
    const QString wrong = write(QStringLiteral("mouse.KV8"), kv8("KV8F6151 mouse", 16));
    const QString missing = path(QStringLiteral("gone.KV8"));

    struct Case {
        const char* name;
        QString path;
        Kv8LoadOutcome::Result result;
        QString message;
        QString filePath;
        bool iniUpdated;
        QString iniPath;
        bool rollingEnabled;
        uint32_t imageLength;
    };
    using R = Kv8LoadOutcome::Result;
    // NotValid still looks for the INI file and reports the whole file length (272 for the mouse
    // file), but filePath reads "None". OpenFailed sets no INI fields and puts the system error
    // text in why.
    const Case cases[] = {
        {"loaded, INI beside it", good, R::Loaded, QString(), good, true, path(QStringLiteral("keyboard.rev.INI")),
         true, 0x8400},
        {"exactly the header: an empty image", bare, R::Loaded, QString(), bare, true,
         path(QStringLiteral("bare.INI")), false, 256},
        {"another model", wrong, R::NotValid, QStringLiteral("Not a valid KV8 file!!"), QStringLiteral("None"), true,
         path(QStringLiteral("mouse.INI")), false, 256 + 16},
        {"name after a NUL", fixture(QStringLiteral("name_after_nul.kv8")), R::NotValid,
         QStringLiteral("Not a valid KV8 file!!"), QStringLiteral("None"), true,
         fixture(QStringLiteral("name_after_nul.INI")), false, 320},
        {"shorter than its header", fixture(QStringLiteral("short_header.kv8")), R::NotValid,
         QStringLiteral("Not a valid KV8 file!!"), QStringLiteral("None"), true,
         fixture(QStringLiteral("short_header.INI")), false, 100},
        {"does not open", missing, R::OpenFailed, QStringLiteral("No such file or directory"), missing, false,
         QString(), false, 0},
        {"a folder", m_dir.path(), R::OpenFailed, QStringLiteral("Is a directory"), m_dir.path(), false, QString(),
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        // why stays empty when the file loads.
        const Kv8LoadOutcome out = LoadKv8File(c.path, QStringLiteral("KV8F6131 "), &why);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.firmwareLoaded(), c.result == R::Loaded);
        EXPECT_EQ(why, c.message);
        EXPECT_EQ(out.filePath, c.filePath);
        EXPECT_EQ(out.iniUpdated, c.iniUpdated);
        // The length is reported exactly when the INI lookup ran.
        EXPECT_EQ(out.lengthUpdated, c.iniUpdated);
        if (c.iniUpdated) {
            EXPECT_EQ(out.iniPath, c.iniPath);
            EXPECT_EQ(out.rollingEnabled, c.rollingEnabled);
            EXPECT_EQ(out.imageLength, c.imageLength);
        }
    }
}

// Opening a FIFO for reading can block until a writer appears. A prompt OpenFailed shows the FIFO
// was turned away before any such open.
TEST_F(Kv8LoadFile, FifoIsRefusedWithoutWaiting)
{
    const QString fifo = path(QStringLiteral("pipe.KV8"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString why;
    const Kv8LoadOutcome out = LoadKv8File(fifo, QStringLiteral("KV8F6131 "), &why);
    EXPECT_EQ(out.result, Kv8LoadOutcome::Result::OpenFailed);
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(ReloadKv8Image(fifo).has_value());
}

TEST_F(Kv8LoadFile, ReloadReadsAfterTheHeaderUpTo0x8300Bytes)
{
    // The 0xAB fill shows which bytes each reload wrote.
    std::vector<uint8_t> image(KV8_IMAGE_SIZE, 0xAB);
    const struct {
        const char* name;
        int imageBytes;
        uint32_t read;
    } cases[] = {
        {"0x9000-byte file", 0x9000 - 256, 0x8300},
        {"small file", 10, 10},
        {"header only", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(image.begin(), image.end(), uint8_t(0xAB));
        const QByteArray bytes = kv8("KV8F6131 ", c.imageBytes);
        const QString file = write(QStringLiteral("r.KV8"), bytes);
        // The read is the smaller of the file length minus 256 and 0x8300. A 0x9000-byte file
        // leaves 0x8F00 bytes after the header, so 0x8300 are read.
        ASSERT_EQ(ReloadKv8Image(file, image), std::optional<uint32_t>(c.read));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.data()), c.read), bytes.mid(256, c.read));
        // The buffer is not cleared: bytes the file does not reach keep what they held.
        EXPECT_TRUE(std::all_of(image.begin() + c.read, image.end(), [](uint8_t b) { return b == 0xAB; }));
    }
    // The 100-byte file opens but has nothing after the header, so the result is 0, not nullopt.
    EXPECT_EQ(ReloadKv8Image(fixture(QStringLiteral("short_header.kv8")), image), std::optional<uint32_t>(0));
    // nullopt means the file did not open.
    EXPECT_EQ(ReloadKv8Image(path(QStringLiteral("gone.KV8")), image), std::nullopt);
}

TEST_F(Kv8LoadFile, ReloadFillsTheKv8Image)
{
    // 0x8400 image bytes are written, but the reload stops at 0x8300. The last byte copied, at
    // 0x82FF, holds 0x82FF * 7 truncated to 8 bits.
    const QString file = write(QStringLiteral("g.KV8"), kv8("KV8F6131 ", 0x8400));
    ASSERT_EQ(ReloadKv8Image(file), std::optional<uint32_t>(0x8300));
    EXPECT_EQ(g_byKV8Image[0x82FF], uint8_t(0x82FF * 7));
}

} // namespace
