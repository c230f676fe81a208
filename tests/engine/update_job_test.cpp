/*
 * Checks the update job's helpers. CheckIspResult passes only a result code of 5, and a row
 * outside its table fails without any window event. SetStepText picks its text from the low three
 * bits of the step and writes nothing to a null window. The last test pins entries of the result,
 * operation and step text tables.
 */
#include "recording_window.h"
#include "update_job.h"

#include <gtest/gtest.h>

namespace {

TEST(UpdateJob, CheckIspResultPassesOnlyOk)
{
    RecordingWindow window;
    // Code 5 is the only passing value; g_strResultLabel[5] is "Command OK:".
    EXPECT_TRUE(CheckIspResult(5, 2, DlgItem{&window, 1009}));
    for (int code : {0, 1, 2, 3, 4, -1, 6, 1000}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(CheckIspResult(code, 2, DlgItem{&window, 1009}));
    }
    // Rows outside the table still fail the step without reading past it.
    EXPECT_FALSE(CheckIspResult(0, -1, DlgItem{&window, 1009}));
    EXPECT_FALSE(CheckIspResult(0, 24, DlgItem{nullptr, 0}));
    EXPECT_TRUE(window.events.empty());  // the log goes nowhere
}

TEST(UpdateJob, StepTextTakesTheLowThreeBits)
{
    RecordingWindow window;
    const DlgItem status{&window, 1010};
    // Only values whose low three bits are 0 to 3 write text: 9 acts as 1 and 0xFB as 3, while 4,
    // 5 and 7 write nothing.
    for (uint8_t step : {0, 1, 2, 3, 4, 5, 7, 9, 0xFB})
        SetStepText(step, status);
    // A null window records no event, so the expected list holds six texts.
    SetStepText(1, DlgItem{nullptr, 1010});
    const std::vector<QString> expected = {"Chip Erasing", "Programming", "ISP Program", "Data Verifying",
                                           "Programming", "Data Verifying"};
    EXPECT_EQ(window.texts(), expected);
    for (const auto& e : window.events)
        EXPECT_EQ(e.id, 1010);
}

TEST(UpdateJob, TextTables)
{
    // Pins selected entries of each table by index, along with the UIS_INITIAL value.
    EXPECT_EQ(g_strResultLabel[0], "Command Out :");
    EXPECT_EQ(g_strResultLabel[5], "Command OK:");
    EXPECT_EQ(g_strOperationName[0], "Dummy");
    EXPECT_EQ(g_strOperationName[10], "FW Version is not for this chip. ");
    EXPECT_EQ(g_strOperationName[11], "This FW Version. is not supported. ");
    EXPECT_EQ(g_strOperationName[12], "FW Version in KV8 does not match that of USB Device. ");
    EXPECT_EQ(g_strOperationName[13], "Enter ISP Mode (0x20) ");
    EXPECT_EQ(g_strOperationName[23], "Enable Check Data (0x2A)");
    EXPECT_EQ(g_strProgressStep[STEP_ISP_PROGRAM], "ISP Program");
    EXPECT_EQ(UIS_INITIAL, 0xF2);
}

} // namespace
