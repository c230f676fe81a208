/*
 * Tests for two readers that turn text into an int. StrToIntEx reads leading decimal digits, or
 * "0x" hex digits with STIF_SUPPORT_HEX, and keeps only the low 32 bits of a long number.
 * StrToIntChecked reads the same text but reports OutOfRange instead of wrapping. Every case
 * starts the output at -7, so a failed read shows up as that value left in place.
 */
#include "int_text.h"

#include "files_test_support.h"

namespace {

// Leading blanks are skipped. "0xFFFFFFFF" wraps to -1 and "0x123456789" keeps its low 32 bits,
// 0x23456789.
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
        // A failed read must leave this value as it is.
        int value = -7;
        EXPECT_EQ(StrToIntEx(QString::fromLatin1(c.text), c.flags, &value), c.ok);
        EXPECT_EQ(value, c.value);
    }
}

// The accepted range is -2147483648 to 2147483647. Hex text has no sign, so "0xFFFFFFFF" is out of
// range here, whereas StrToIntEx reads it as -1. Blanks around the number, as in " 0x10 ", are
// accepted.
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
        // OutOfRange and NoDigits both leave the -7 untouched.
        int value = -7;
        EXPECT_EQ(StrToIntChecked(QString::fromLatin1(c.text), c.flags, &value), c.read);
        EXPECT_EQ(value, c.value);
    }
}

}  // namespace
