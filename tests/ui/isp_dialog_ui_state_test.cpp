// The UI state byte, the device-mode radios and the code-security radios.
#include "isp_dialog_fixture.h"
#include "resource.h"
#include "update_job.h"

#include <gtest/gtest.h>

TEST_F(IspDialogTest, RefreshControlsAppliesTheUiState)
{
    // Here rolling is the value written to m_bRollingEnabled, and the last five flags are the
    // enabled states that the refresh is expected to produce.
    struct Case {
        uint8_t state;
        int rolling;
        bool rollingBefore;  // state of the rolling-code controls before the refresh
        const char* status;
        bool load, password, modes, ids, rollingAfter;
    };
    // The cases show how the low two bits pick the status text: 0 gives Chip Erasing, 1
    // Programming, 2 ISP Program and 3 Data Verifying. Bit 0x10 enables Load File, 0x20 the
    // password, 0x40 the two mode radios, 0x80 the VID and PID fields, and 0x08 the rolling-code
    // controls. For example, 0x13 has bit 0x10 set and low bits 3, giving Load File enabled and
    // Data Verifying.
    const Case cases[] = {
        {0xF2, 0, true, "ISP Program", true, true, true, true, false},
        {0x00, 1, true, "Chip Erasing", false, false, false, false, false},
        {0x01, 0, false, "Programming", false, false, false, false, false},
        {0x13, 0, false, "Data Verifying", true, false, false, false, false},
        {0x20, 0, false, "Chip Erasing", false, true, false, false, false},
        {0x40, 0, false, "Chip Erasing", false, false, true, false, false},
        {0x80, 0, false, "Chip Erasing", false, false, false, true, false},
        {0x04, 0, false, "Chip Erasing", false, false, false, false, false},  // bit 2 carries nothing
        // Firmware loaded: a rolling-code file enables both controls...
        {0x08, 1, false, "Chip Erasing", false, false, false, false, true},
        // ...and without one they keep the state they had.
        {0x08, 0, true, "Chip Erasing", false, false, false, false, true},
        {0x08, 0, false, "Chip Erasing", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state 0x" << std::hex << int(c.state) << " rolling " << c.rolling);
        // Both rolling-code controls are preset, so the cases can tell controls the refresh
        // enabled apart from controls it merely left alone.
        dlg.m_btnSetRollingCode.setEnabled(c.rollingBefore);
        dlg.m_chkRollingCode.setEnabled(c.rollingBefore);
        dlg.m_byUiState = c.state;
        dlg.m_bRollingEnabled = c.rolling;
        dlg.RefreshControls();
        EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS), QString::fromLatin1(c.status));
        EXPECT_EQ(dlg.m_btnLoadFile.isEnabled(), c.load);
        EXPECT_EQ(dlg.m_edtPassword.isEnabled(), c.password);
        EXPECT_EQ(item(IDC_ISP_DEVICE)->isEnabled(), c.modes);
        EXPECT_EQ(item(IDC_CUSTOMER_DEVICE)->isEnabled(), c.modes);
        EXPECT_EQ(dlg.m_edtVid.isEnabled(), c.ids);
        EXPECT_EQ(dlg.m_edtPid.isEnabled(), c.ids);
        EXPECT_EQ(dlg.m_btnSetRollingCode.isEnabled(), c.rollingAfter);
        EXPECT_EQ(dlg.m_chkRollingCode.isEnabled(), c.rollingAfter);
    }
}

TEST_F(IspDialogTest, DeviceModeAndCodeSecurityRadios)
{
    // The device-mode and code-security radios are hidden in file mode, so they are shown here to
    // take mouse clicks.
    for (int id : {IDC_ISP_DEVICE, IDC_CUSTOMER_DEVICE, IDC_CS0, IDC_CS1, IDC_CS2, IDC_CS3})
        item(id)->setVisible(true);

    // The VID/PID-editable bit starts cleared, so the click on Customer Device is what must set it
    // and enable the two fields.
    dlg.m_byUiState = UIS_INITIAL & ~UIS_VIDPID_EDITABLE;
    dlg.RefreshControls();
    QTest::mouseClick(button(IDC_CUSTOMER_DEVICE), Qt::LeftButton);
    EXPECT_TRUE(button(IDC_CUSTOMER_DEVICE)->isChecked());
    EXPECT_FALSE(button(IDC_ISP_DEVICE)->isChecked());
    EXPECT_TRUE(dlg.m_byUiState & UIS_VIDPID_EDITABLE);
    EXPECT_TRUE(dlg.m_edtVid.isEnabled());
    EXPECT_TRUE(dlg.m_edtPid.isEnabled());
    // These typed IDs are meant to be thrown away by the switch back below.
    dlg.m_edtVid.setText(QStringLiteral("1234"));
    dlg.m_edtPid.setText(QStringLiteral("ABCD"));

    // Back to the ISP device: the default IDs return, whatever was typed.
    QTest::mouseClick(button(IDC_ISP_DEVICE), Qt::LeftButton);
    EXPECT_EQ(dlg.m_edtVid.text(), QStringLiteral("7A3D"));
    EXPECT_EQ(dlg.m_edtPid.text(), QStringLiteral("8789"));
    EXPECT_FALSE(dlg.m_edtVid.isEnabled());
    EXPECT_FALSE(dlg.m_edtPid.isEnabled());
    EXPECT_FALSE(dlg.m_byUiState & UIS_VIDPID_EDITABLE);

    // The code-security radios set the level and nothing else.
    const uint8_t state = dlg.m_byUiState;
    for (int level : {3, 1, 2, 0}) {
        SCOPED_TRACE(level);
        // Each code-security radio is enabled by hand first, since these radios start out
        // disabled.
        item(IDC_CS0 + level)->setEnabled(true);
        QTest::mouseClick(button(IDC_CS0 + level), Qt::LeftButton);
        EXPECT_EQ(dlg.m_nCodeSecurity, level);
        EXPECT_TRUE(button(IDC_CS0 + level)->isChecked());
        EXPECT_TRUE(button(IDC_ISP_DEVICE)->isChecked());  // a separate group
    }
    EXPECT_EQ(dlg.m_byUiState, state);
}

TEST_F(IspDialogTest, RestoreUiStateBringsBackTheSavedCopy)
{
    // The saved copy is UIS_INITIAL with its step bits replaced by STEP_PROGRAMMING. The live
    // state is zeroed and refreshed first, so that the restore visibly brings back the copy.
    dlg.m_byUiStateSaved = UIS_INITIAL;
    dlg.m_byUiStateSaved = uint8_t((dlg.m_byUiStateSaved & ~UIS_STEP_MASK) | STEP_PROGRAMMING);
    dlg.m_byUiState = 0;
    dlg.RefreshControls();
    EXPECT_EQ(dlg.OnRestoreUiState(0, 0), 0);
    // The restored value is 0xF1: low bits 1 show Programming, and bit 0x10 enables Load File
    // again.
    EXPECT_EQ(dlg.m_byUiState, 0xF1);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS), QStringLiteral("Programming"));
    EXPECT_TRUE(dlg.m_btnLoadFile.isEnabled());
}
