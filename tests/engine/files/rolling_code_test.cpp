#include "rolling_code.h"

#include "chip_catalogue.h"
#include "files_test_support.h"
#include "file_rewrite.h"
#include "guarded_path.h"
#include "kv8_file.h"
#include "new_file.h"
#include "private_profile.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(RollingCodeDialog, DisplayFormGroupsSixteenDigits)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"1A", "0000 0000 0000 001A"},
        {"", "0000 0000 0000 0000"},
        {"0123456789ABCDEF", "0123 4567 89AB CDEF"},
        {"123456789ABCDEF012", "1234 5678 9ABC DEF012"},  // longer: no zeros, same blanks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RollingCodeDisplayForm(QString::fromLatin1(c.text)), QString::fromLatin1(c.shown));
    }
}

TEST(RollingCodeDialog, OkKeepsTheLastDigits)
{
    const struct {
        const char* edit;
        int64_t n;
        const char* kept;
    } cases[] = {
        {"0000 0000 0000 001A", 8, "0000001A"},
        {"0000 0000 0000 001A", 16, "000000000000001A"},
        {"0000 0000 0000 001A", 24, "000000000000001A"},
        {"0000 0000 0000 001A", 0, ""},
        {"0000 0000 0000 001A", -4, ""},
        // A number typed short is that number: zeros in front, then the same cut.
        {"12", 8, "00000012"},
        {"0200", 4, "0200"},
        {"1A", 16, "000000000000001A"},
        {"0000 0000 0000 001", 4, "0001"},
        {" 2 00 ", 4, "0200"},
        // Anything else is cut as typed.
        {"", 4, ""},
        {"G12", 4, ""},
        {"ABCDEFGHIJ", 16, "ABCDFGHI"},  // the characters at 9 and 4 go, blanks or not
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.edit) + " n=" + std::to_string(c.n));
        EXPECT_EQ(RollingCodeKeptDigits(QString::fromLatin1(c.edit), c.n), QString::fromLatin1(c.kept));
    }
}

TEST(RollingCodeDialog, WordLengthIsASignedDecimal)
{
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"2", 2}, {" 3 ", 3}, {"-1", -1}, {"0x2", 0}, {"3a", 0}, {"", 0}, {"-", 0}, {"99999999999", 0},
        {"2147483647", 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RollingCodeWordLengthValue(QString::fromLatin1(c.text)), c.value);
    }
}

TEST(RollingCodeInject, WritesTheCountLittleEndian)
{
    const struct {
        const char* name;
        bool words32;
        int address;
        int wordLength;
        const char* count;
        size_t at;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"16-bit words", false, 0x1000, 2, "0A1B2C3D", 0x2000, {0x3D, 0x2C, 0x1B, 0x0A}},
        {"32-bit word", true, 0x10, 1, "9A8B7C6D", 0x20, {0x6D, 0x7C, 0x8B, 0x9A}},
        {"short count", false, 0, 1, "5E", 0, {0x5E, 0x00}},
        {"count shorter than its words: empty group is 0", false, 0, 2, "1234", 0, {0x00, 0x00, 0x34, 0x12}},
        {"group without a leading digit is 0", false, 0, 2, "G1231234", 0, {0x34, 0x12, 0x00, 0x00}},
        {"digits beyond the words are not used", false, 0, 1, "12345678", 0, {0x34, 0x12, 0xAB}},
        {"four 16-bit words", false, 0x41FC, 4, "0011223344556677", 0x83F8,
         {0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image(c.words32 ? 0x10000 : 0x8400, 0xAB);
        EXPECT_TRUE(
            InjectRollingCode({c.address, c.wordLength, QString::fromLatin1(c.count), QString()}, c.words32, image));
        EXPECT_EQ(std::vector<uint8_t>(image.begin() + c.at, image.begin() + c.at + c.bytes.size()), c.bytes);
    }
}

TEST(RollingCodeInject, RefusesSettingsOutsideTheImageOrCount)
{
    const struct {
        const char* name;
        bool words32;
        int address;
        int wordLength;
        bool ok;
    } cases[] = {
        {"last word of the 8-bit image", false, 0x41FF, 1, true},
        {"one word past the 8-bit image", false, 0x41FF, 2, false},
        {"last 32-bit word of the 32-bit image", true, 0x7FFE, 1, true},
        {"past the 32-bit image", true, 0x7FFF, 1, false},
        {"negative address", false, -1, 1, false},
        {"huge address", false, 0x7FFFFFFF, 1, false},
        {"five 16-bit words", false, 0, 5, false},
        {"three 32-bit words", true, 0, 3, false},
        {"word length 0 writes nothing", false, 0x7FFFFFFF, 0, true},
        {"negative word length writes nothing", false, 0, -3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image(c.words32 ? 0x10000 : 0x8400, 0xAB);
        QString why;
        EXPECT_EQ(InjectRollingCode({c.address, c.wordLength, QStringLiteral("0123456789ABCDEF"), QString()}, c.words32,
                                    image, &why),
                  c.ok);
        EXPECT_EQ(why.isEmpty(), c.ok);
        if (!c.ok || c.wordLength <= 0) {
            EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0xAB; }));
        }
    }
}

TEST(RollingCodeInject, KindChoosesImageAndWordWidth)
{
    std::fill(std::begin(g_byKV8Image), std::end(g_byKV8Image), uint8_t(0));
    std::fill(std::begin(g_byKV32Image), std::end(g_byKV32Image), uint8_t(0));
    const RollingCodeSettings settings{0x10, 1, QStringLiteral("9A8B7C6D"), QString()};
    ASSERT_TRUE(InjectRollingCode(settings, KIND_KV32F719));
    EXPECT_EQ(g_byKV32Image[0x23], 0x9A);
    ASSERT_TRUE(InjectRollingCode(settings, KIND_KV8F61R48B));
    EXPECT_EQ(g_byKV8Image[0x20], 0x8B);
    EXPECT_EQ(g_byKV8Image[0x21], 0x9A);
    EXPECT_EQ(g_byKV8Image[0x22], 0x00);
}

TEST(RollingCodeIncrement, NextCount)
{
    const struct {
        const char* count;
        const char* step;
        int64_t n;
        const char* next;  // nullptr: used up, refused
    } cases[] = {
        {"00FF", "0001", 4, "0100"},
        {"FFFE", "0001", 4, "ffff"},
        {"FFFF", "0001", 4, nullptr},  // five digits needed: never back to zeros
        {"FFFF", "0002", 4, nullptr},
        {"FFFF", "0000", 4, "ffff"},
        {"0009", "0001", 4, "000a"},  // lower case
        {"FFFFFFFFFFFFFFFE", "0000000000000001", 16, "ffffffffffffffff"},
        {"FFFFFFFFFFFFFFFF", "0000000000000001", 16, nullptr},  // past 64 bits: never wrapped
        {"00000000FFFFFFFF", "0000000000000001", 16, "0000000100000000"},  // carry into the high half
        {"0001FFFF", "00000001", 8, "00020000"},
        // A Step shorter than n adds the number it shows, not that number in both halves.
        {"000000000001", "1", 12, "000000000002"},
        {"0000000000000001", "0001", 16, "0000000000000002"},
        {"0000000000000001", "100000001", 16, "0000000100000002"},
        {"FFFFFFFFFFFE", "1", 12, "ffffffffffff"},
        {"FFFFFFFFFFFF", "1", 12, nullptr},
        {"FFFFFFFFFFFFFFFE", "1", 16, "ffffffffffffffff"},
        {"FFFFFFFFFFFFFFFF", "1", 16, nullptr},
        {"5E", "1", 4, "005f"},  // a short Count too, written back with its n digits
        {"", "", 4, "0000"},
        {"1A", "", 0, nullptr},  // no digits: Count is never emptied
        {"1A", "1", -4, nullptr},
        {"1A", "1", 20, nullptr},  // more than Count holds
        {"zz", "0x10", 4, "0010"},  // no digits read as 0; "0x" is taken as a prefix
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.count) + " + " + c.step + " n=" + std::to_string(c.n));
        EXPECT_EQ(NextRollingCount(QString::fromLatin1(c.count), QString::fromLatin1(c.step), c.n),
                  c.next ? std::optional<QString>(QString::fromLatin1(c.next)) : std::nullopt);
    }
}

class RollingCodeFile : public FilesTest {};

TEST_F(RollingCodeFile, SettingsAreReadAsStartReadsThem)
{
    const QString ini = write(QStringLiteral("fw.INI"), "[Rolling Code]\r\nAddress=0x1000\r\nWord_Length=2\r\nCount=0A1B2C3D\r\n"
                                                        "Step=" + QByteArray(300, '1') + "\r\n");
    const RollingCodeSettings s = LoadRollingCodeSettings(ini);
    EXPECT_EQ(s.Address, 0x1000);
    EXPECT_EQ(s.WordLength, 2);
    EXPECT_EQ(s.Count, QStringLiteral("0A1B2C3D"));
    EXPECT_EQ(s.Step, QString(259, u'1'));

    const RollingCodeSettings none = LoadRollingCodeSettings(path(QStringLiteral("gone.INI")));
    EXPECT_EQ(none.Address, 0);
    EXPECT_EQ(none.WordLength, 0);
    EXPECT_TRUE(none.Count.isEmpty());
    EXPECT_TRUE(none.Step.isEmpty());
}

TEST_F(RollingCodeFile, DialogLoadsAndSaves)
{
    const QString ini = write(QStringLiteral("fw.INI"), "; serial\r\n[Rolling Code]\r\nAddress=4096\r\nWord_Length=1\r\n"
                                                        "Count=1A\r\nStep=1\r\n");
    const RollingCodeDialogLoaded loaded = RollingCodeDialogLoad(ini, false);
    const RollingCodeDialogTexts& texts = loaded.texts;
    EXPECT_EQ(texts.address, QStringLiteral("0x1000"));
    EXPECT_EQ(texts.wordLength, QStringLiteral("1"));
    EXPECT_EQ(texts.count, QStringLiteral("0000 0000 0000 001A"));
    EXPECT_EQ(texts.step, QStringLiteral("0000 0000 0000 0001"));
    // One word's Count of two digits is its number, as Start reads it: nothing to refuse.
    EXPECT_EQ(loaded.refusal, QString());

    const auto typed = [&texts](const char* address, const char* wordLength) {
        return RollingCodeDialogTexts{QString::fromLatin1(address), QString::fromLatin1(wordLength), texts.count, texts.step};
    };
    ASSERT_TRUE(RollingCodeDialogSave(ini, 0, texts, typed("0x1000", "2")));
    EXPECT_EQ(read(ini), QByteArray("; serial\r\n[Rolling Code]\r\nAddress=0x1000\r\nWord_Length=2\r\n"
                                    "Count=0000001A\r\nStep=00000001\r\n"));

    // A Word Length that is no decimal number is written as typed, with empty digits.
    ASSERT_TRUE(RollingCodeDialogSave(ini, 0, texts, typed("0x1000", "0x2")));
    EXPECT_EQ(GetPrivateProfileString(u"Rolling Code", u"Word_Length", QString(), 260, ini), QStringLiteral("0x2"));
    EXPECT_EQ(GetPrivateProfileString(u"Rolling Code", u"Count", QStringLiteral("x"), 260, ini), QString());

    // Word mode 1: eight digits per word.
    write(QStringLiteral("fw.INI"), "[Rolling Code]\r\nAddress=4096\r\nWord_Length=1\r\nCount=1A\r\nStep=1\r\n");
    ASSERT_TRUE(RollingCodeDialogSave(ini, 1, texts, typed("16", "1")));
    EXPECT_EQ(GetPrivateProfileString(u"Rolling Code", u"Count", QString(), 260, ini), QStringLiteral("0000001A"));
}

TEST_F(RollingCodeFile, IncrementAdvancesCountOnly)
{
    const QByteArray before = "[Rolling Code]\nAddress=0x10\nWord_Length=1\nCount=0001FFFF\nStep=00000001\n";
    const QString ini = write(QStringLiteral("fw.INI"), before);
    ASSERT_TRUE(IncrementRollingCode(ini, KIND_KV32F739));
    QByteArray expected = before;
    expected.replace("Count=0001FFFF", "Count=00020000");
    EXPECT_EQ(read(ini), expected);

    // A byte that is not UTF-8 in a file with a UTF-8 byte-order mark stays on its line.
    const QByteArray marked = "\xEF\xBB\xBF; caf\xE9\r\n[Rolling Code]\r\nWord_Length=1\r\nCount=0001\r\nStep=1\r\n";
    const QString bom = write(QStringLiteral("bom.INI"), marked);
    ASSERT_TRUE(IncrementRollingCode(bom, KIND_KV8F6130));
    EXPECT_EQ(read(bom), QByteArray(marked).replace("Count=0001", "Count=0002"));
}

// What Start refuses before any device, and the advance refuses as well, leaving the file as it was:
// settings whose Count could not be advanced (it would be lost, wrapped or programmed again), and an
// INI file that cannot be held for the advance.
TEST_F(RollingCodeFile, WhatCannotBeAdvancedIsRefusedAtStart)
{
    const auto settingsWith = [](const char* lines) {
        return QByteArray("[Rolling Code]\r\nAddress=0x10\r\n") + lines;
    };
    enum class Setup { Plain, Missing, ReadOnly, AnotherUsersReadable };
    const struct {
        const char* name;
        QByteArray bytes;
        int kind;
        Setup setup;
        const char* refusal;  // %1: the INI path
    } cases[] = {
        {"no Word_Length", settingsWith("Count=0001\r\nStep=0001\r\n"), KIND_KV8F6130, Setup::Plain,
         "Rolling code settings refused: Word_Length in %1 is 0, but a Word_Length is 1 or more."},
        {"Word_Length 0", settingsWith("Word_Length=0\r\nCount=0001\r\nStep=0001\r\n"), KIND_KV8F6130, Setup::Plain,
         "Rolling code settings refused: Word_Length in %1 is 0, but a Word_Length is 1 or more."},
        {"Word_Length -1", settingsWith("Word_Length=-1\r\nCount=0001\r\nStep=0001\r\n"), KIND_KV8F6130, Setup::Plain,
         "Rolling code settings refused: Word_Length in %1 is -1, but a Word_Length is 1 or more."},
        // Every key reads as missing: the section's name is what is wrong.
        {"no [Rolling Code] section", "[RollingCode]\r\nWord_Length=1\r\nCount=0001\r\nStep=0001\r\n", KIND_KV8F6130,
         Setup::Plain, "Rolling code settings refused: %1 has no [Rolling Code] section."},
        {"an empty file", "", KIND_KV8F6130, Setup::Plain,
         "Rolling code settings refused: %1 has no [Rolling Code] section."},
        {"five 16-bit words", settingsWith("Word_Length=5\r\nCount=0001\r\nStep=1\r\n"), KIND_KV8F6130, Setup::Plain,
         "Rolling code settings refused: Word_Length in %1 is 5, which needs 20 hex digits, but the rolling code holds at "
         "most 16."},
        {"three 32-bit words", settingsWith("Word_Length=3\r\n"), KIND_KV32F729, Setup::Plain,
         "Rolling code settings refused: Word_Length in %1 is 3, which needs 24 hex digits, but the rolling code holds at "
         "most 16."},
        {"FFFF + 1 in one 16-bit word", settingsWith("Word_Length=1\r\nCount=FFFF\r\nStep=0001\r\n"), KIND_KV8F6130,
         Setup::Plain,
         "Rolling code settings refused: the rolling code in %1 is used up: Count FFFF and Step 0001 do not add up "
         "within 4 hex digits."},
        {"past 64 bits", settingsWith("Word_Length=2\r\nCount=FFFFFFFFFFFFFFFF\r\nStep=0000000000000001\r\n"),
         KIND_KV32F739, Setup::Plain,
         "Rolling code settings refused: the rolling code in %1 is used up: Count FFFFFFFFFFFFFFFF and Step "
         "0000000000000001 do not add up within 16 hex digits."},
        {"past 64 bits with a short Step", settingsWith("Word_Length=4\r\nCount=FFFFFFFFFFFFFFFF\r\nStep=1\r\n"),
         KIND_KV8F6130, Setup::Plain,
         "Rolling code settings refused: the rolling code in %1 is used up: Count FFFFFFFFFFFFFFFF and Step 1 do not add "
         "up within 16 hex digits."},
        {"a missing file", QByteArray(), KIND_KV8F6130, Setup::Missing,
         "Rolling code settings refused: open %1: No such file or directory"},
        // Its owner has marked it read-only: not written, by root either.
        {"a read-only file", settingsWith("Word_Length=1\r\nCount=0001\r\nStep=0001\r\n"), KIND_KV8F6130,
         Setup::ReadOnly, "Rolling code settings refused: write %1: the file is read-only"},
        {"root's file that the user may only read", settingsWith("Word_Length=1\r\nCount=0001\r\nStep=0001\r\n"),
         KIND_KV8F6130, Setup::AnotherUsersReadable,
         "Rolling code settings refused: open %1 for writing: Permission denied"},
    };
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool asAnotherUser = c.setup == Setup::AnotherUsersReadable;
        if (asAnotherUser && ::geteuid() != 0) {
            std::cout << "[  SKIPPED ] " << c.name << ": needs root to become another user\n";
            continue;
        }
        const QString ini = path(QStringLiteral("fw.INI"));
        QFile::remove(ini);
        if (c.setup != Setup::Missing)
            write(QStringLiteral("fw.INI"), c.bytes);
        ASSERT_EQ(QFile::exists(ini), c.setup != Setup::Missing);
        if (c.setup == Setup::ReadOnly) {
            ASSERT_EQ(::chmod(QFile::encodeName(ini).constData(), 0444), 0);
        }
        if (asAnotherUser) {
            ASSERT_EQ(::chmod(QFile::encodeName(ini).constData(), 0644), 0);
            ASSERT_EQ(::seteuid(65534), 0);
        }
        RollingCodeSession session;
        const bool held = session.open(ini);
        const QString atStart = RollingCodeRefusal(session.settings(), IsKv32Kind(c.kind));
        session.close();
        QString advanceWhy;
        const bool advanced = IncrementRollingCode(ini, c.kind, &advanceWhy);
        if (asAnotherUser) {
            ASSERT_EQ(::seteuid(0), 0);
        }
        const QString refusal = QString::fromLatin1(c.refusal).arg(ini);
        EXPECT_EQ(held, c.setup == Setup::Plain);
        EXPECT_EQ(atStart, refusal);
        EXPECT_FALSE(advanced);
        EXPECT_EQ(advanceWhy, refusal);
        EXPECT_EQ(read(ini), c.bytes);
        EXPECT_EQ(QFile::exists(ini), c.setup != Setup::Missing);
        ::chmod(QFile::encodeName(ini).constData(), 0644);
    }
}

// What Start does with the texts of an INI file: the Count it programs is the Count it advances
// from, written before any device; a failed run puts the file back as it was. A Count that the
// injection and the advance would read as two codes, or a Step that would give every run the same
// code, is refused with the file, the key and what it holds.
TEST_F(RollingCodeFile, WhatStartProgramsIsWhatItAdvancesFrom)
{
    const struct {
        const char* name;
        bool words32;
        const char* lines;       // after "[Rolling Code]\r\nAddress=0x10\r\n"
        const char* refusal;                   // %1: the INI path; nullptr: run
        std::vector<uint8_t> programmed = {};  // from image byte 0x20
        const char* countAfter = nullptr;      // as the file holds it after the advance
    } cases[] = {
        {"one word", false, "Word_Length=1\r\nCount=00FE\r\nStep=0001\r\n", nullptr, {0xFE, 0x00}, "00ff"},
        {"two words, a short Step", false, "Word_Length=2\r\nCount=0A1B2C3D\r\nStep=3\r\n", nullptr,
         {0x3D, 0x2C, 0x1B, 0x0A}, "0a1b2c40"},
        {"a 32-bit word", true, "Word_Length=1\r\nCount=9a8b7c6d\r\nStep=00000010\r\n", nullptr,
         {0x6D, 0x7C, 0x8B, 0x9A}, "9a8b7c7d"},
        {"a quoted Count", false, "Word_Length=1\r\nCount=\"00FE\"\r\nStep=1\r\n", nullptr, {0xFE, 0x00}, "00ff"},
        // One 16-bit word: its one group is the number that the advance reads.
        {"one word, a Count of two digits", false, "Word_Length=1\r\nCount=5E\r\nStep=0001\r\n", nullptr, {0x5E, 0x00},
         "005f"},
        {"one word, a Count of one digit", false, "Word_Length=1\r\nCount=F\r\nStep=1\r\n", nullptr, {0x0F, 0x00}, "0010"},
        // More words: the groups would not be the number.
        {"two words, a Count of two digits", false, "Word_Length=2\r\nCount=5E\r\nStep=0001\r\n",
         "Count in %1 holds \"5E\", but a Count is exactly 8 hex digits."},
        {"a Count shorter than its digits", false, "Word_Length=2\r\nCount=0001\r\nStep=0001\r\n",
         "Count in %1 holds \"0001\", but a Count is exactly 8 hex digits."},
        {"a 32-bit word, a short Count", true, "Word_Length=1\r\nCount=5E\r\nStep=1\r\n",
         "Count in %1 holds \"5E\", but a Count is exactly 8 hex digits."},
        // A Step shorter than n adds the number it shows, whatever n.
        {"three words, a Step of one digit", false, "Word_Length=3\r\nCount=000000000001\r\nStep=1\r\n", nullptr,
         {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, "000000000002"},
        {"four words, a Step of four digits", false, "Word_Length=4\r\nCount=0000000000000001\r\nStep=0001\r\n", nullptr,
         {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "0000000000000002"},
        {"two 32-bit words, the last code before 64 bits", true,
         "Word_Length=2\r\nCount=FFFFFFFFFFFFFFFE\r\nStep=1\r\n", nullptr,
         {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "ffffffffffffffff"},
        {"a Count longer than its digits", false, "Word_Length=1\r\nCount=000000FE\r\nStep=0001\r\n",
         "Count in %1 holds \"000000FE\", but a Count is 1 to 4 hex digits."},
        {"a comment after Count", false, "Word_Length=1\r\nCount=00FE ; next\r\nStep=0001\r\n",
         "Count in %1 holds \"00FE ; next\", but a Count is 1 to 4 hex digits."},
        {"a Count in C's form", false, "Word_Length=1\r\nCount=0x00FE\r\nStep=0001\r\n",
         "Count in %1 holds \"0x00FE\", but a Count is 1 to 4 hex digits."},
        {"a letter that is no digit", false, "Word_Length=2\r\nCount=00010G00\r\nStep=0001\r\n",
         "Count in %1 holds \"00010G00\", but a Count is exactly 8 hex digits."},
        {"no Count", false, "Word_Length=1\r\nStep=0001\r\n", "Count in %1 holds \"\", but a Count is 1 to 4 hex digits."},
        {"a long Count", false, "Word_Length=1\r\nCount=0123456789abcdef0123456789\r\nStep=1\r\n",
         "Count in %1 holds \"0123456789abcdef01234567...\", but a Count is 1 to 4 hex digits."},
        {"no Step", false, "Word_Length=1\r\nCount=00FE\r\n", "Step in %1 holds \"\", but a Step is 1 to 4 hex digits, not all 0."},
        {"a Step of 0", false, "Word_Length=1\r\nCount=00FE\r\nStep=0\r\n",
         "Step in %1 holds \"0\", but a Step is 1 to 4 hex digits, not all 0."},
        {"a Step longer than Count", false, "Word_Length=1\r\nCount=00FE\r\nStep=00001\r\n",
         "Step in %1 holds \"00001\", but a Step is 1 to 4 hex digits, not all 0."},
        {"a Step in C's form", false, "Word_Length=1\r\nCount=00FE\r\nStep=0x1\r\n",
         "Step in %1 holds \"0x1\", but a Step is 1 to 4 hex digits, not all 0."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = QByteArray("[Rolling Code]\r\nAddress=0x10\r\n") + c.lines;
        const QString ini = write(QStringLiteral("fw.INI"), before);
        RollingCodeSession session;
        ASSERT_TRUE(session.open(ini));
        std::vector<uint8_t> image(0x100, 0x5A);
        QString why;
        const bool injected = InjectRollingCode(session.settings(), c.words32, image, &why);
        const bool advanced = session.advance(c.words32, &why);
        if (c.refusal) {
            const QString refusal = QStringLiteral("Rolling code settings refused: ") + QString::fromLatin1(c.refusal).arg(ini);
            EXPECT_EQ(RollingCodeRefusal(session.settings(), c.words32), refusal);
            EXPECT_FALSE(advanced);
            EXPECT_EQ(why, refusal);
            EXPECT_EQ(read(ini), before);
            continue;
        }
        ASSERT_TRUE(injected);
        ASSERT_TRUE(advanced) << why.toStdString();
        EXPECT_EQ(std::vector<uint8_t>(image.begin() + 0x20, image.begin() + 0x20 + long(c.programmed.size())),
                  c.programmed);
        QByteArray expected = before;
        const qsizetype from = expected.indexOf("Count=");
        expected.replace(from, expected.indexOf('\r', from) - from, QByteArray("Count=") + c.countAfter);
        EXPECT_EQ(read(ini), expected);
        // The run failed: the file is as it was, its code given again to the next run.
        ASSERT_TRUE(session.putBack(&why)) << why.toStdString();
        EXPECT_EQ(read(ini), before);
        session.close();
    }
}

// A process that ends after Start, whatever ends it, leaves the Count advanced: the next run's code
// differs from the one the ended run may have given.
TEST_F(RollingCodeFile, ARunKilledAfterStartGivesTheNextRunANewCode)
{
    const QString ini = write(QStringLiteral("fw.INI"), "[Rolling Code]\r\nWord_Length=1\r\nCount=00FE\r\nStep=0001\r\n");
    int programmed[2];
    ASSERT_EQ(::pipe(programmed), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(programmed[0]);
        RollingCodeSession session;
        if (session.open(ini) && session.advance(false)) {
            const QByteArray code = session.settings().Count.toLatin1();
            (void)!::write(programmed[1], code.constData(), size_t(code.size()));
        }
        ::close(programmed[1]);
        ::raise(SIGKILL);  // mid-run: no put back, no clean end
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ::close(programmed[1]);
    char code[16] = {};
    const ssize_t got = ::read(programmed[0], code, sizeof code);
    ::close(programmed[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(QByteArray(code, int(std::max<ssize_t>(got, 0))), QByteArray("00FE"));

    RollingCodeSession next;
    ASSERT_TRUE(next.open(ini)) << next.settings().refusal.toStdString();
    EXPECT_EQ(next.settings().Count, QStringLiteral("00ff"));
}

// A write that fails before the run (a full disk, a quota) refuses Start and changes nothing; one that
// fails when a failed run puts Count back leaves it advanced and says so. A write that took the file's
// name but whose folder could not be synced is told as it is: the file holds it.
TEST_F(RollingCodeFile, AWriteThatFailsNeverGivesACodeTwice)
{
    const QByteArray before = "[Rolling Code]\r\nWord_Length=1\r\nCount=00FE\r\nStep=0001\r\n";
    enum class Fault { Write, Sync };
    const struct {
        const char* name;
        bool atPutBack;  // else at the advance before the run
        Fault fault;
        int error;
        const char* why;    // %1: the INI path
        const char* count;  // what the file holds after
    } cases[] = {
        {"a full disk at Start", false, Fault::Write, ENOSPC,
         "Rolling code settings refused: the next Count cannot be written before the run: write %1: No space left on "
         "device",
         "00FE"},
        {"a folder that cannot be synced at Start", false, Fault::Sync, EIO,
         "Rolling code settings refused: the next Count was written but not synced to disk: sync the folder of %1: "
         "Input/output error. Count holds 00ff: the code 00FE is skipped, never given twice.",
         "00ff"},
        {"a quota at the put-back", true, Fault::Write, EDQUOT,
         "Rolling code not put back after the failed run: write %1: Disk quota exceeded. Count stays 00ff: the code "
         "00FE is skipped, never given twice.",
         "00ff"},
        {"a folder that cannot be synced at the put-back", true, Fault::Sync, EIO,
         "Rolling code put back after the failed run but not synced to disk: sync the folder of %1: Input/output "
         "error. Count holds 00FE again.",
         "00FE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString ini = write(QStringLiteral("fw.INI"), before);
        RollingCodeSession session;
        ASSERT_TRUE(session.open(ini));
        if (c.atPutBack) {
            ASSERT_TRUE(session.advance(false));
        }
        const int error = c.error;
        (c.fault == Fault::Write ? SetWriteFault : SetSyncFault)([error](int) { return error; });
        QString why;
        const bool written = c.atPutBack ? session.putBack(&why) : session.advance(false, &why);
        SetWriteFault(nullptr);
        SetSyncFault(nullptr);
        EXPECT_FALSE(written);
        EXPECT_EQ(why, QString::fromLatin1(c.why).arg(ini));
        // Let go after a refused Start; after a failed run, once the window is done with it.
        EXPECT_EQ(session.isOpen(), c.atPutBack);
        session.close();
        EXPECT_EQ(LoadRollingCodeSettings(ini).Count, QLatin1String(c.count));
        if (!c.atPutBack && c.fault == Fault::Write) {
            EXPECT_EQ(read(ini), before);
        }
    }
}

// Removing the file's only invalid byte turns it from 8-bit into UTF-8: Step, cut to its buffer,
// would then end in other digits, and the Count would run 0005, 0006, 0000, ffff.
const QByteArray kCountThatFlipsTheEncoding = "[Rolling Code]\r\nWord_Length=1\r\nCount=0005\xFF\r\nStep="
                                              + QByteArray("\xC3\xA9").repeated(100) + QByteArray(51, 'z')
                                              + "00000001" "0000ffff";

TEST_F(RollingCodeFile, SettingsThatCannotBeUsedAreRefusedAtRead)
{
    const QByteArray tooLarge = "[Rolling Code]\nAddress=0x10\nWord_Length=1\nCount=0001\nStep=1\n;"
                                + QByteArray(PrivateProfile::kMaxFileBytes, 'x');
    const struct {
        const char* name;
        QByteArray bytes;
        int address;
        int wordLength;
        const char* refusal;  // UTF-8, %1: the INI path; nullptr: none
    } cases[] = {
        {"too large", tooLarge, 0, 0, "Rolling code settings refused: the settings file %1 is too large"},
        {"Address past 2^32", "[Rolling Code]\nAddress=4294967297\nWord_Length=1\nCount=0001\n", 0, 1,
         "Rolling code settings refused: Address in %1 holds \"4294967297\", which is out of range."},
        {"Word_Length past 2^32", "[Rolling Code]\nAddress=0x10\nWord_Length=4294967297\nCount=0001\n", 0x10, 0,
         "Rolling code settings refused: Word_Length in %1 holds \"4294967297\", which is out of range."},
        {"Address past the int range in hex", "[Rolling Code]\nAddress=0x80000000\nWord_Length=1\n", 0, 1,
         "Rolling code settings refused: Address in %1 holds \"0x80000000\", which is out of range."},
        {"Address past 32 bits in hex", "[Rolling Code]\nAddress=0x1000000000\nWord_Length=1\n", 0, 1,
         "Rolling code settings refused: Address in %1 holds \"0x1000000000\", which is out of range."},
        {"largest int", "[Rolling Code]\nAddress=2147483647\nWord_Length=1\n", 2147483647, 1, nullptr},
        // Hex digits are ASCII; any other character could be counted otherwise after a rewrite.
        {"Count not ASCII", kCountThatFlipsTheEncoding, 0, 1,
         "Rolling code settings refused: Count in %1 holds \"0005\xC3\xBF\", a character of which is not ASCII."},
        {"Step not ASCII", "[Rolling Code]\nWord_Length=1\nCount=0005\nStep=\xC3\xA9" "0001\n", 0, 1,
         "Rolling code settings refused: Step in %1 holds \"\xC3\xA9" "0001\", a character of which is not ASCII."},
        {"blanks around hex", "[Rolling Code]\nAddress= 0x10 \nWord_Length=1\n", 0x10, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString ini = write(QStringLiteral("fw.INI"), c.bytes);
        const RollingCodeSettings s = LoadRollingCodeSettings(ini);
        EXPECT_EQ(s.Address, c.address);
        EXPECT_EQ(s.WordLength, c.wordLength);
        EXPECT_EQ(s.refusal, c.refusal ? QString::fromUtf8(c.refusal).arg(ini) : QString());
        if (!c.refusal)
            continue;
        std::vector<uint8_t> image(0x8400, 0xAB);
        QString injected;
        EXPECT_FALSE(InjectRollingCode(s, false, image, &injected));
        EXPECT_EQ(injected, s.refusal);
        EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0xAB; }));
        QString incremented;
        EXPECT_FALSE(IncrementRollingCode(ini, KIND_KV8F6130, &incremented));
        EXPECT_EQ(incremented, s.refusal);
        EXPECT_EQ(read(ini), c.bytes);
    }
}

TEST_F(RollingCodeFile, IniBesideTheFirmwareIsFoundWhateverItsCase)
{
    const struct {
        const char* name;
        QStringList present;
        const char* firmware;
        const char* ini;  // the name used for reads and writes
        QStringList clash = {};  // names that differ only in case, refused
    } cases[] = {
        {"lower case", {QStringLiteral("fw.ini")}, "fw.KV8", "fw.ini"},
        {"mixed case", {QStringLiteral("FW.Ini")}, "fw.KV8", "FW.Ini"},
        {"the exact name first", {QStringLiteral("fw.ini"), QStringLiteral("fw.INI")}, "fw.KV8", "fw.INI"},
        {"the exact name beside two others", {QStringLiteral("fw.ini"), QStringLiteral("FW.ini"), QStringLiteral("fw.INI")},
         "fw.KV8", "fw.INI"},
        // Two or more without the exact name: neither is chosen, and Start says why.
        {"two others", {QStringLiteral("fw.ini"), QStringLiteral("FW.ini")}, "fw.KV8", "fw.INI",
         {QStringLiteral("FW.ini"), QStringLiteral("fw.ini")}},
        {"three others", {QStringLiteral("fw.ini"), QStringLiteral("Fw.ini"), QStringLiteral("FW.iNi")}, "fw.hex",
         "fw.INI", {QStringLiteral("FW.iNi"), QStringLiteral("Fw.ini"), QStringLiteral("fw.ini")}},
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
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QStringList names;
        for (const QString& entry : c.present) {
            const QString name = entry.section(QLatin1Char(':'), -1);
            names << name;
            if (entry.startsWith(QLatin1String("dir:"))) {
                ASSERT_TRUE(QDir(dir.path()).mkdir(name));
                continue;
            }
            QFile file(dir.filePath(entry.startsWith(QLatin1String("link:")) ? QStringLiteral("target") : name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            if (entry.startsWith(QLatin1String("link:"))) {
                ASSERT_TRUE(QFile::link(file.fileName(), dir.filePath(name)));
            }
        }
        const RollingCodeIni found = FindRollingCodeIni(dir.filePath(QString::fromLatin1(c.firmware)));
        const QString ini = found.path;
        EXPECT_EQ(ini, dir.filePath(QString::fromLatin1(c.ini)));
        EXPECT_EQ(PathFileExists(ini), names.contains(QString::fromLatin1(c.ini)));
        EXPECT_EQ(found.there, names.contains(QString::fromLatin1(c.ini)) || !c.clash.isEmpty());
        QString clash;
        if (!c.clash.isEmpty()) {
            QStringList paths;
            for (const QString& name : c.clash)
                paths << dir.filePath(name);
            const QString last = paths.takeLast();
            clash = QStringLiteral("Rolling code settings refused: %1 and %2 differ only in letter case, so that neither "
                                   "is taken for %3.")
                        .arg(paths.join(QStringLiteral(", ")), last, ini);
        }
        EXPECT_EQ(found.refusal, clash);
        EXPECT_EQ(RollingCodeIniRefusal(ini), clash);
        if (clash.isEmpty())
            continue;
        // Start, the advance and the dialog's OK use none of them, and make no file in their place.
        RollingCodeSession session;
        EXPECT_FALSE(session.open(ini));
        EXPECT_FALSE(session.missing());
        EXPECT_EQ(session.settings().refusal, clash);
        QString why;
        EXPECT_FALSE(IncrementRollingCode(ini, KIND_KV8F6130, &why));
        EXPECT_EQ(why, clash);
        EXPECT_EQ(RollingCodeDialogLoad(ini, false).refusal, clash);
        EXPECT_FALSE(RollingCodeDialogSave(ini, 0, RollingCodeDialogTexts(),
                                           {QStringLiteral("0x10"), QStringLiteral("1"), QStringLiteral("0000 0000 0000 0001"),
                                            QStringLiteral("0000 0000 0000 0001")}));
        EXPECT_FALSE(QFile::exists(ini));
    }
}

// A settings file that is there but cannot be read is refused, never taken for a missing one.
TEST_F(RollingCodeFile, AFileThatCannotBeReadIsRefused)
{
    const QString folder = path(QStringLiteral("folder.INI"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString fifo = path(QStringLiteral("fifo.INI"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString rootsOwn = write(QStringLiteral("root.INI"), "[Rolling Code]\nWord_Length=1\nCount=0001\n");
    ASSERT_EQ(::chmod(QFile::encodeName(rootsOwn).constData(), 0600), 0);
    const struct {
        const char* name;
        QString ini;
        bool asAnotherUser;
        const char* reason;
    } cases[] = {
        {"a folder", folder, false, "Is a directory"},
        {"a FIFO", fifo, false, "Not a regular file"},
        {"root's 0600 file, read by another user", rootsOwn, true, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asAnotherUser && ::geteuid() != 0) {
            std::cout << "[  SKIPPED ] " << c.name << ": needs root to become another user\n";
            continue;
        }
        ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
        if (c.asAnotherUser) {
            ASSERT_EQ(::seteuid(65534), 0);
        }
        const RollingCodeSettings settings = LoadRollingCodeSettings(c.ini);
        QString why;
        const bool advanced = IncrementRollingCode(c.ini, KIND_KV8F6130, &why);
        if (c.asAnotherUser) {
            ASSERT_EQ(::seteuid(0), 0);
        }
        EXPECT_EQ(settings.refusal,
                  QStringLiteral("Rolling code settings refused: open ") + c.ini + QStringLiteral(": ") + QLatin1String(c.reason));
        EXPECT_FALSE(advanced);
        EXPECT_EQ(why, settings.refusal);
    }
    EXPECT_EQ(read(rootsOwn), QByteArray("[Rolling Code]\nWord_Length=1\nCount=0001\n"));
}

// Run as root (no udev rule), the dialog's OK and a run's increment leave a user's INI file the
// user's, with its mode.
TEST_F(RollingCodeFile, AsRootAUsersFileStaysTheUsers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const QString ini = write(QStringLiteral("fw.INI"), "[Rolling Code]\nCount=0001\n");
    const QByteArray name = QFile::encodeName(ini);
    ASSERT_EQ(::chown(name.constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(name.constData(), 0600), 0);

    ASSERT_TRUE(RollingCodeDialogSave(ini, 0, RollingCodeDialogTexts(),
                                      {QStringLiteral("0x10"), QStringLiteral("1"), QStringLiteral("0000 0000 0000 00FF"),
                                       QStringLiteral("0000 0000 0000 0001")}));
    ASSERT_TRUE(IncrementRollingCode(ini, KIND_KV8F6130));

    EXPECT_EQ(read(ini), QByteArray("[Rolling Code]\nCount=0100\nAddress=0x10\nWord_Length=1\nStep=0001\n"));
    struct stat st {};
    ASSERT_EQ(::stat(name.constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Run as root, a new INI file is given to the owner and group of the firmware file beside it, so
// that the user's own later runs can read and advance it.
TEST_F(RollingCodeFile, AsRootANewIniIsTheFirmwareOwners)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const QString firmware = write(QStringLiteral("fw.KV8"), QByteArray(kKv8HeaderSize + 16, 'K'));
    ASSERT_EQ(::chown(QFile::encodeName(firmware).constData(), 65534, 65534), 0);
    const Kv8LoadOutcome loaded = LoadKv8File(firmware, QString());
    // An advance makes no file: there is no Count to advance.
    EXPECT_FALSE(IncrementRollingCode(loaded.iniPath, KIND_KV8F6130, nullptr, loaded.firmwareOwner));
    EXPECT_FALSE(QFile::exists(loaded.iniPath));
    ASSERT_TRUE(RollingCodeDialogSave(loaded.iniPath, 0, RollingCodeDialogTexts(),
                                      {QStringLiteral("0x10"), QStringLiteral("1"), QStringLiteral("0000 0000 0000 0001"),
                                       QStringLiteral("0000 0000 0000 0001")},
                                      loaded.firmwareOwner));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(loaded.iniPath).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

// The name that a replacement takes beside the INI file is short whatever the INI file's name, so
// that one of the longest names a folder takes is advanced as well (83 CJK characters and "x.INI").
TEST_F(RollingCodeFile, AnIniWithALongNameIsAdvanced)
{
    const QString name = QString(83, QChar(0x4E2D)) + QStringLiteral("x.INI");
    ASSERT_EQ(QFile::encodeName(name).size(), 254);
    const QString ini = write(name, "[Rolling Code]\r\nWord_Length=1\r\nCount=0001\r\nStep=0001\r\n");
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(ini).constData(), &before), 0);
    QString why;
    ASSERT_TRUE(IncrementRollingCode(ini, KIND_KV8F6130, &why)) << why.toStdString();
    EXPECT_EQ(GetPrivateProfileString(u"Rolling Code", u"Count", QString(), 260, ini), QStringLiteral("0002"));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(ini).constData(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced whole, not rewritten in place
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{name});
}

// Shortens the wait for a lock for one scope.
class LockWait {
public:
    explicit LockWait(std::chrono::milliseconds wait) : m_before(RewritableFile::lockWait())
    {
        RewritableFile::setLockWait(wait);
    }
    ~LockWait() { RewritableFile::setLockWait(m_before); }

private:
    std::chrono::milliseconds m_before;
};

// Two processes that run Start and the advance after it on one INI file at the same time program no
// code twice and lose no advance, whether the file is replaced by a new one or, having a second link,
// rewritten in place.
TEST_F(RollingCodeFile, TwoProcessesStartingAndAdvancingOneIniGiveEveryCodeOnce)
{
    constexpr int kRuns = 100;
    const struct {
        const char* name;
        bool secondLink;
    } cases[] = {{"replaced", false}, {"in place", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString ini = write(QStringLiteral("fw.INI"), "[Rolling Code]\r\nWord_Length=2\r\nCount=00000000\r\nStep=00000003\r\n");
        const QString twin = path(QStringLiteral("twin.INI"));
        QFile::remove(twin);
        if (c.secondLink) {
            ASSERT_EQ(::link(QFile::encodeName(ini).constData(), QFile::encodeName(twin).constData()), 0);
        }
        int start[2];
        int codes[2];
        ASSERT_EQ(::pipe(start), 0);
        ASSERT_EQ(::pipe(codes), 0);
        pid_t children[2] = {-1, -1};
        for (pid_t& child : children) {
            child = ::fork();
            if (child == 0) {
                ::close(start[1]);
                ::close(codes[0]);
                char byte = 0;
                (void)!::read(start[0], &byte, 1);  // both set off together
                int failed = 0;
                for (int i = 0; i < kRuns; ++i) {
                    // Start: the code read is the code programmed; then the run's advance.
                    RollingCodeSession session;
                    if (!session.open(ini) || session.settings().Count.size() != 8) {
                        ++failed;
                        continue;
                    }
                    const QByteArray line = session.settings().Count.toLatin1() + '\n';  // one write: not interleaved
                    (void)!::write(codes[1], line.constData(), size_t(line.size()));
                    failed += session.advance(false) ? 0 : 1;
                }
                ::_exit(std::min(failed, 255));
            }
        }
        ::close(start[0]);
        ::close(start[1]);
        ::close(codes[1]);
        QByteArray programmed;
        char buffer[4096];
        for (ssize_t n; (n = ::read(codes[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            ASSERT_GT(n, 0);
            programmed.append(buffer, n);
        }
        ::close(codes[0]);
        for (const pid_t child : children) {
            ASSERT_GT(child, 0);
            int status = -1;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "runs that failed";
        }
        QList<QByteArray> lines = programmed.split('\n');
        lines.removeAll(QByteArray());
        EXPECT_EQ(lines.size(), 2 * kRuns);
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end()) << "a code programmed twice";
        // Nothing lost: every run advanced by its Step.
        EXPECT_EQ(GetPrivateProfileString(u"Rolling Code", u"Count", QString(), 260, ini),
                  QString::number(2 * kRuns * 3, 16).rightJustified(8, u'0'));
        if (c.secondLink) {
            EXPECT_EQ(read(twin), read(ini));
        }
    }
}

// Shortens the wait for a lock, or replaces the lock call, for one scope.
class LockSeams {
public:
    explicit LockSeams(std::chrono::milliseconds wait, std::function<int(int, int)> call = nullptr)
        : m_before(RewritableFile::lockWait())
    {
        RewritableFile::setLockWait(wait);
        RewritableFile::setLockCall(std::move(call));
    }
    ~LockSeams()
    {
        RewritableFile::setLockWait(m_before);
        RewritableFile::setLockCall(nullptr);
    }

private:
    std::chrono::milliseconds m_before;
};

// A lock held elsewhere (by another process or another open description of the file), or a lock
// call that fails for another reason: Start, the advance and a key's write refuse and leave the file
// as it was; nothing goes on unlocked. Only the reading for show goes without the lock.
TEST_F(RollingCodeFile, AnIniThatCannotBeLockedIsRefused)
{
    const QByteArray before = "[Rolling Code]\r\nAddress=0x10\r\nWord_Length=1\r\nCount=0001\r\nStep=0001\r\n";
    const QString ini = write(QStringLiteral("fw.INI"), before);
    const auto failWith = [](int error) {
        return [error](int, int) {
            errno = error;
            return -1;
        };
    };
    enum class Holder { None, Descriptor, Process };
    const struct {
        const char* name;
        Holder holder;
        std::function<int(int, int)> lockCall;
        const char* reason;
    } cases[] = {
        {"another description holds it", Holder::Descriptor, nullptr, "another process keeps it locked"},
        {"another process holds it", Holder::Process, nullptr, "another process keeps it locked"},
        {"no locks on this file system", Holder::None, failWith(ENOLCK), "No locks available"},
        {"an I/O error", Holder::None, failWith(EIO), "Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A description of the file of its own, or a process of its own, holding the lock.
        Fd holder;
        pid_t process = -1;
        int ready[2] = {-1, -1};
        if (c.holder == Holder::Descriptor) {
            holder = Fd(::open(QFile::encodeName(ini).constData(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(holder.valid());
            ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
        }
        if (c.holder == Holder::Process) {
            ASSERT_EQ(::pipe(ready), 0);
            process = ::fork();
            if (process == 0) {
                const int fd = ::open(QFile::encodeName(ini).constData(), O_RDONLY);
                const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
                (void)!::write(ready[1], locked ? "1" : "0", 1);
                ::pause();
                ::_exit(0);
            }
            ASSERT_GT(process, 0);
            char byte = 0;
            ASSERT_EQ(::read(ready[0], &byte, 1), 1);
            ASSERT_EQ(byte, '1');
        }
        QString startWhy;
        QString advanceWhy;
        QString writeWhy;
        bool held = false;
        bool advanced = false;
        bool written = false;
        {
            const LockSeams seams(std::chrono::milliseconds(20), c.lockCall);
            RollingCodeSession session;
            held = session.open(ini);
            startWhy = session.settings().refusal;
            advanced = IncrementRollingCode(ini, KIND_KV8F6130, &advanceWhy);
            written = WritePrivateProfileString(u"Rolling Code", u"Count", u"0005", ini, &writeWhy);
        }
        if (process > 0) {
            ::kill(process, SIGKILL);
            ::waitpid(process, nullptr, 0);
            ::close(ready[0]);
            ::close(ready[1]);
        }
        const QString reason = QStringLiteral("lock ") + ini + QStringLiteral(": ") + QLatin1String(c.reason);
        EXPECT_FALSE(held);
        EXPECT_EQ(startWhy, QStringLiteral("Rolling code settings refused: ") + reason);
        EXPECT_FALSE(advanced);
        EXPECT_EQ(advanceWhy, startWhy);
        EXPECT_FALSE(written);
        EXPECT_EQ(writeWhy, reason);
        EXPECT_EQ(read(ini), before);
        EXPECT_EQ(LoadRollingCodeSettings(ini).Count, QStringLiteral("0001"));
    }
    // Let go, the file is advanced as usual.
    EXPECT_TRUE(IncrementRollingCode(ini, KIND_KV8F6130));
    EXPECT_EQ(GetPrivateProfileString(u"Rolling Code", u"Count", QString(), 260, ini), QStringLiteral("0002"));
}

// A held lock keeps others out until the end of the run, however long it is: the second Start
// refuses.
TEST_F(RollingCodeFile, StartHoldsTheLockUntilTheRunEnds)
{
    const QString ini = write(QStringLiteral("fw.INI"), "[Rolling Code]\r\nWord_Length=1\r\nCount=0001\r\nStep=0001\r\n");
    const LockSeams seams(std::chrono::milliseconds(20));
    RollingCodeSession first;
    ASSERT_TRUE(first.open(ini));
    RollingCodeSession second;
    EXPECT_FALSE(second.open(ini));
    EXPECT_EQ(second.settings().refusal,
              QStringLiteral("Rolling code settings refused: lock ") + ini + QStringLiteral(": another process keeps it locked"));
    // Changed meanwhile without the lock: the advance is of the Count that Start read.
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[Rolling Code]\r\nWord_Length=1\r\nCount=0100\r\nStep=0001\r\n");
    file.close();
    ASSERT_TRUE(first.advance(false));
    EXPECT_EQ(GetPrivateProfileString(u"Rolling Code", u"Count", QString(), 260, ini), QStringLiteral("0002"));
    // Advanced before the run, still held to its end.
    EXPECT_FALSE(second.open(ini));
    first.close();
    ASSERT_TRUE(second.open(ini));
    EXPECT_EQ(second.settings().Count, QStringLiteral("0002"));
    // Let go without an advance (a failed run): the Count stays.
    second.close();
    EXPECT_EQ(GetPrivateProfileString(u"Rolling Code", u"Count", QString(), 260, ini), QStringLiteral("0002"));
    EXPECT_TRUE(first.open(ini));
}

// Another process that keeps putting new locked copies in the INI file's place, letting go of each
// only once the next has taken its place, holds Start for one wait in all, not for one per copy.
TEST_F(RollingCodeFile, CopiesSwappedInUnderALockEndTheWaitWithinItsBound)
{
    const QByteArray settings = "[Rolling Code]\r\nWord_Length=1\r\nCount=0001\r\nStep=0001\r\n";
    const QString ini = write(QStringLiteral("fw.INI"), settings);
    const QByteArray name = QFile::encodeName(ini);
    const QByteArray copy = QFile::encodeName(path(QStringLiteral("copy")));
    std::atomic<bool> stop{false};
    std::atomic<int> swapped{0};
    std::thread swapper([&] {
        Fd previous;
        while (!stop) {
            Fd next(::open(copy.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (!next.valid() || ::write(next.get(), settings.constData(), size_t(settings.size())) != settings.size()
                || ::flock(next.get(), LOCK_EX) != 0 || ::rename(copy.constData(), name.constData()) != 0)
                break;
            previous = std::move(next);  // the copy before lets go once this one is in its place
            ++swapped;
            for (int i = 0; i < 30 && !stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    while (swapped < 2)
        std::this_thread::yield();
    QString why;
    bool held = false;
    {
        // Each copy is let go within the wait: a wait per copy would go on for as many copies as the
        // reads allow.
        const LockSeams seams(std::chrono::milliseconds(100));
        RollingCodeSession session;
        held = session.open(ini);
        why = session.settings().refusal;
    }
    stop = true;
    swapper.join();
    EXPECT_FALSE(held);
    EXPECT_EQ(why, QStringLiteral("Rolling code settings refused: lock ") + ini
                       + QStringLiteral(": another process keeps it locked"));
}

} // namespace
