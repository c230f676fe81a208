/*
 * Tests for Intel HEX reading at three levels. ParseHexLine decodes one record line.
 * IntelHexReader takes text in pieces, splits it into lines at LF and places data records into a
 * 64 KB image. LoadIntelHex and LoadIntelHexFromBytes run that reading over a file or a byte array
 * and return the count of bytes placed. That count includes bytes a later record overwrites.
 */
#include "intel_hex.h"

#include "files_test_support.h"

#include <algorithm>
#include <vector>

namespace {

// Zeros rather than 0xFF, so a passing allFF check proves the loader blanked the image itself.
std::vector<uint8_t> blankImage()
{
    return std::vector<uint8_t>(0x10000, 0x00);
}

// Checks the half-open range [from, to).
bool allFF(const std::vector<uint8_t>& image, size_t from, size_t to)
{
    return std::all_of(image.begin() + from, image.begin() + to, [](uint8_t b) { return b == 0xFF; });
}

// Only type-00 records return their count and set the address. Other types return 0 and leave the
// 0x7777 sentinel as it was. Take ":0401000011223344AA": count 04, address 0100, type 00, data 11
// 22 33 44.
TEST(ParseHexLine, ReadsDataRecordsOnly)
{
    const struct {
        const char* line;
        int count;
        uint32_t address;
        std::vector<uint8_t> data;
    } cases[] = {
        {":0401000011223344AA\n", 4, 0x0100, {0x11, 0x22, 0x33, 0x44}},
        {":02ABCD00a1b2ff\n", 2, 0xABCD, {0xA1, 0xB2}},            // lower case
        {"?02000000A1B2FF\n", 2, 0x0000, {0xA1, 0xB2}},            // the record mark is not checked
        {":0400100011\n", 4, 0x0010, {0x11, 0x00, 0x00, 0x00}},    // short line: newline and beyond read 0
        {":02000000G1FF\n", 2, 0x0000, {0x01, 0xFF}},              // a non-digit reads 0
        {":0000000000\n", 0, 0x0000, {}},
        {":00000001FF\n", 0, 0x7777, {}},                          // end of file: not data
        {":020000040001F9\n", 0, 0x7777, {}},                      // extended linear address
        {":020000021000EC\n", 0, 0x7777, {}},                      // extended segment address
        {"", 0, 0x0000, {}},                                       // no type digits: type 00, count 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The 255-byte buffer holds the largest count a one-byte field allows. Its 0x5A fill shows
        // any write past the record's bytes.
        std::vector<uint8_t> data(255, 0x5A);
        uint32_t address = 0x7777;
        ASSERT_EQ(ParseHexLine(QString::fromLatin1(c.line), data.data(), &address), c.count);
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + c.data.size()), c.data);
        EXPECT_EQ(data[c.data.size()], 0x5A);  // nothing past the record's bytes
    }
    // 255 bytes promised by the count of a short line: all of them written, zeros past the line.
    std::vector<uint8_t> data(255, 0x5A);
    uint32_t address = 0;
    // The count FF promises 255 bytes. The line holds only 12 before its newline, so the other 254
    // bytes are read as 0.
    EXPECT_EQ(ParseHexLine(u":FF00000012\n", data.data(), &address), 255);
    EXPECT_EQ(data[0], 0x12);
    EXPECT_TRUE(std::all_of(data.begin() + 1, data.end(), [](uint8_t b) { return b == 0; }));
}

// A CR is dropped only before an LF, so a lone CR joins two records into one line. A line cut by a
// NUL places nothing, but the next line is still read. A record running past 0xFFFF keeps only its
// bytes inside the image and does not wrap to 0.
TEST(LoadIntelHex, ReadsLinesAsTextModeDoes)
{
    const struct {
        const char* name;
        QByteArray text;
        int64_t placed;
        std::vector<std::pair<uint32_t, uint8_t>> bytes;
    } cases[] = {
        {"LF", ":0200100001020B\n", 2, {{0x10, 0x01}, {0x11, 0x02}}},
        {"CR LF", ":0200100001020B\r\n:01002000AA35\r\n", 3, {{0x10, 0x01}, {0x20, 0xAA}}},
        {"end-of-file record in the middle", ":00000001FF\n:01002000AA35\n", 1, {{0x20, 0xAA}}},
        {"last line without newline", ":01002000AA35\n:01003000BB14", 1, {{0x20, 0xAA}, {0x30, 0xFF}}},
        {"a lone CR is no line end", ":01002000AA35\r:01003000BB14\n", 1, {{0x20, 0xAA}, {0x30, 0xFF}}},
        {"NUL hides the newline", QByteArray(":01002000AA") + '\0' + "35\n:01003000BB14\n", 1,
         {{0x20, 0xFF}, {0x30, 0xBB}}},
        {"record past 0xFFFF keeps the bytes inside", ":04FFFE00AABBCCDD00\n", 2,
         {{0xFFFE, 0xAA}, {0xFFFF, 0xBB}, {0x0000, 0xFF}}},
        {"no data records", ":00000001FF\n", 0, {}},
        {"empty", "", 0, {}},
        {"binary garbage", QByteArray(1, '\0') + "\xFF\n\x80\r\n", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = blankImage();
        EXPECT_EQ(LoadIntelHexFromBytes(c.text, image), c.placed);
        for (const auto& [at, value] : c.bytes)
            EXPECT_EQ(image[at], value) << "at " << at;
        // Even empty or garbage input must leave a fully blanked image.
        if (c.placed == 0) {
            EXPECT_TRUE(allFF(image, 0, image.size()));
        }
    }
}

TEST(LoadIntelHex, FeedingInPiecesGivesTheSameImage)
{
    // CR LF split across two reads still arrives as one newline.
    std::vector<uint8_t> image = blankImage();
    // Blanked here before the reader is built, so unplaced bytes read 0xFF as they do after the
    // loaders.
    std::fill(image.begin(), image.end(), uint8_t(0xFF));
    IntelHexReader reader(image);
    reader.feed(":0200100001020B\r");
    reader.feed("\n:01002000AA35\r");
    reader.feed("\n");
    // finish() ends the input after the last piece. The count of 3 comes from the 2 bytes at 0x10
    // plus the 1 at 0x20.
    reader.finish();
    EXPECT_EQ(reader.placedBytes(), 3);
    EXPECT_EQ(image[0x11], 0x02);
    EXPECT_EQ(image[0x20], 0xAA);
}

class IntelHexFile : public FilesTest {};

TEST_F(IntelHexFile, SegmentsOverwriteEachOther)
{
    std::vector<uint8_t> image = blankImage();
    // 16 bytes are placed, yet the second segment overwrites bytes 2 to 5 of the first: 0x00 and
    // 0x01 survive, then 0x44 to 0x77, then 0x06 and 0x07.
    EXPECT_EQ(LoadIntelHex(fixture(QStringLiteral("two_segments.hex")), image), 8 + 4 + 4);
    const std::vector<uint8_t> expected = {0x00, 0x01, 0x44, 0x55, 0x66, 0x77, 0x06, 0x07};
    EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + expected.size()), expected);
    EXPECT_EQ(image[0x10], 0xA0);
    EXPECT_EQ(image[0x13], 0xA3);
    EXPECT_TRUE(allFF(image, 0x08, 0x10));
    EXPECT_TRUE(allFF(image, 0x14, 0x10000));
}

TEST_F(IntelHexFile, LastLineWithoutNewlineIsNotRead)
{
    std::vector<uint8_t> image = blankImage();
    // Only the 4 bytes ending at 0x0103 are placed. The record for 0x0200 sits on the unterminated
    // last line.
    EXPECT_EQ(LoadIntelHex(fixture(QStringLiteral("crlf_last_line_open.hex")), image), 4);
    EXPECT_EQ(image[0x0103], 0x04);
    EXPECT_EQ(image[0x0200], 0xFF);
}

TEST_F(IntelHexFile, OverlongLineArrivesInPieces)
{
    // 300 characters: the first 259 are skipped; the rest, with the newline, is read as a line.
    std::vector<uint8_t> image = blankImage();
    // The tail read as a record places 15 bytes at 0x30 to 0x3E. The following line adds 2 at
    // 0x40.
    EXPECT_EQ(LoadIntelHex(fixture(QStringLiteral("long_line.hex")), image), 15 + 2);
    EXPECT_TRUE(allFF(image, 0x00, 0x30));
    EXPECT_EQ(image[0x30], 0xC1);
    EXPECT_EQ(image[0x3E], 0xCF);
    EXPECT_EQ(image[0x40], 0x5A);
    EXPECT_EQ(image[0x41], 0xA5);
}

TEST_F(IntelHexFile, FileThatDoesNotOpenLeavesTheImageBlank)
{
    std::vector<uint8_t> image = blankImage();
    EXPECT_EQ(LoadIntelHex(path(QStringLiteral("gone.hex")), image), 0);
    EXPECT_TRUE(allFF(image, 0, image.size()));
    image = blankImage();
    // Opening a folder path must fail quickly rather than loop on reads.
    EXPECT_EQ(LoadIntelHex(m_dir.path(), image), 0);  // a folder: refused, not read forever
    EXPECT_TRUE(allFF(image, 0, image.size()));
}

} // namespace
