/*
 * Tests for loading firmware images. ImageFileTypeByName picks Hex or Binary from the first ".hex"
 * or ".bin" in a path. LoadHexOrBinFile fills a 64 KB image and reports the file type, how many
 * bytes it placed, and the INI file it looked for beside the image. The fixture's image starts as
 * 0x11, so a test can tell the 0xFF bytes the loader blanked from bytes it never touched.
 */
#include "hex_bin_file.h"

#include "chip_catalogue.h"
#include "files_test_support.h"

#include <QDir>

#include <algorithm>
#include <vector>

namespace {

// The match is case-sensitive, and only the earliest of the two extensions decides. So ".hexa.bin"
// is Binary: its ".hex" sits at index 0 and is skipped, which leaves ".bin".
TEST(ImageFileType, DecidedByTheFirstExtensionInThePath)
{
    const struct {
        const char* path;
        ImageFileType type;
    } cases[] = {
        {"/fw/image.hex", ImageFileType::Hex},
        {"/fw/image.bin", ImageFileType::Binary},
        {"/fw/FW.HEX", ImageFileType::None},  // case-sensitive
        {"/fw/FW.BIN", ImageFileType::None},
        {"/images.hex/fw.bin", ImageFileType::Hex},  // ".hex" occurs first
        {"/fw/fw.hexdump.bin", ImageFileType::Hex},
        {".hex", ImageFileType::None},  // at index 0 it does not count
        {".hexa.bin", ImageFileType::Binary},
        {"/fw/image.txt", ImageFileType::None},
        {"", ImageFileType::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ImageFileTypeByName(QString::fromLatin1(c.path)), c.type);
    }
}

class HexBinFile : public FilesTest {
protected:
    // 0x11 is neither the 0xFF blank nor the pattern a test writes.
    std::vector<uint8_t> m_image = std::vector<uint8_t>(0x10000, 0x11);

    // Checks the half-open range [from, to). The default covers the whole 64 KB, so callers must
    // keep from <= to <= 0x10000.
    bool imageIs(uint8_t value, size_t from = 0, size_t to = 0x10000) const
    {
        return std::all_of(m_image.begin() + from, m_image.begin() + to, [value](uint8_t b) { return b == value; });
    }
};

// A file one byte longer than the image places nothing, yet the image is still blanked and the INI
// file still looked for.
TEST_F(HexBinFile, BinaryImagesUpTo64K)
{
    const struct {
        const char* name;
        int length;
        int64_t loaded;
    } cases[] = {
        {"0x8000 bytes", 0x8000, 0x8000},
        {"exactly 64 KB", 0x10000, 0x10000},
        {"empty", 0, 0},
        {"longer than the image: refused", 0x10001, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes(c.length, '\0');
        for (int i = 0; i < c.length; ++i)
            bytes[i] = char(i * 3 + 1);
        const QString file = write(QStringLiteral("fw.bin"), bytes);
        // The image is reset before each case, so the 0xFF check sees this load's blanking rather
        // than the previous case's.
        std::fill(m_image.begin(), m_image.end(), uint8_t(0x11));
        const HexBinLoadOutcome out = LoadHexOrBinFile(file, m_image);
        EXPECT_EQ(out.fileType, ImageFileType::Binary);
        EXPECT_EQ(out.loaded, c.loaded);
        EXPECT_TRUE(out.iniUpdated);
        // The INI path swaps the last extension for "INI" in the same folder.
        EXPECT_EQ(out.iniPath, path(QStringLiteral("fw.INI")));
        if (c.loaded > 0) {
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(m_image.data()), c.loaded), bytes);
            EXPECT_TRUE(imageIs(0xFF, size_t(c.loaded)));
        } else {
            EXPECT_TRUE(imageIs(0xFF));
        }
    }
}

TEST_F(HexBinFile, HexImageAndItsIniFile)
{
    // The record has count 02, address 0010 and type 00. It puts 01 at 0x10 and 02 at 0x11, and
    // every byte from 0x12 up stays 0xFF.
    const QString file = write(QStringLiteral("fw.rev.hex"), ":0200100001020B\n");
    write(QStringLiteral("fw.rev.INI"), "[Rolling Code]\n");
    const HexBinLoadOutcome out = LoadHexOrBinFile(file, m_image);
    EXPECT_EQ(out.fileType, ImageFileType::Hex);
    EXPECT_EQ(out.loaded, 2);
    EXPECT_TRUE(out.iniUpdated);
    EXPECT_EQ(out.iniPath, path(QStringLiteral("fw.rev.INI")));
    EXPECT_TRUE(out.rollingEnabled);
    EXPECT_EQ(m_image[0x10], 0x01);
    EXPECT_TRUE(imageIs(0xFF, 0x12));
}

TEST_F(HexBinFile, FilesThatDoNotOpen)
{
    // The INI exists although neither "gone" image does.
    write(QStringLiteral("gone.INI"), "[Rolling Code]\n");

    // A HEX file that does not open: the image is already blank, the INI file is still looked for.
    HexBinLoadOutcome out = LoadHexOrBinFile(path(QStringLiteral("gone.hex")), m_image);
    EXPECT_EQ(out.fileType, ImageFileType::Hex);
    EXPECT_EQ(out.loaded, 0);
    EXPECT_TRUE(out.iniUpdated);
    EXPECT_TRUE(out.rollingEnabled);
    EXPECT_TRUE(imageIs(0xFF));

    // A binary file that does not open stops before the INI detection.
    std::fill(m_image.begin(), m_image.end(), uint8_t(0x11));
    out = LoadHexOrBinFile(path(QStringLiteral("gone.bin")), m_image);
    EXPECT_EQ(out.fileType, ImageFileType::Binary);
    EXPECT_EQ(out.loaded, 0);
    EXPECT_FALSE(out.iniUpdated);
    EXPECT_TRUE(imageIs(0xFF));

    // A name of neither type touches nothing.
    std::fill(m_image.begin(), m_image.end(), uint8_t(0x11));
    // The upper-case name is not recognised, even though its contents are a valid record.
    out = LoadHexOrBinFile(write(QStringLiteral("FW.HEX"), ":0200100001020B\n"), m_image);
    EXPECT_EQ(out.fileType, ImageFileType::None);
    EXPECT_EQ(out.loaded, 0);
    EXPECT_FALSE(out.iniUpdated);
    EXPECT_TRUE(imageIs(0x11));
}

// The overload without an image argument loads into the global g_byKV32Image. The first byte past
// the file's 0x8000 bytes reads 0xFF.
TEST_F(HexBinFile, LoadsIntoThe32BitImage)
{
    const QString file = write(QStringLiteral("g.bin"), QByteArray(0x8000, '\x42'));
    const HexBinLoadOutcome out = LoadHexOrBinFile(file);
    EXPECT_EQ(out.loaded, 0x8000);
    EXPECT_EQ(g_byKV32Image[0x7FFF], 0x42);
    EXPECT_EQ(g_byKV32Image[0x8000], 0xFF);
}

} // namespace
