// The main dialog as it is built: start-up state and layout, the framework message box, the
// version text and the fonts.
#include "isp_app.h"
#include "isp_dialog_fixture.h"
#include "resource.h"
#include "transparent_static.h"
#include "update_job.h"

#include <QFontMetrics>
#include <QFontMetricsF>

#include <gtest/gtest.h>

TEST_F(IspDialogTest, StartUpStateInFileMode)
{
    EXPECT_EQ(dlg.size(), QSize(600, 408));
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);

    const int shown[] = {IDC_LOAD_FILE, IDC_START, IDC_DEVICE_INFO, IDOK, IDC_PROGRESS, IDC_LIST,
                         IDC_VID_CAPTION, IDC_PID_CAPTION, IDC_REV_CAPTION, IDC_VID_VALUE, IDC_PID_VALUE,
                         IDC_REV_VALUE, IDC_TITLE};
    const int hidden[] = {IDC_VERSION, IDC_TEST_BUTTON, IDC_ISP_DEVICE, IDC_CUSTOMER_DEVICE, IDC_VID, IDC_PID,
                          IDC_PID_LABEL, IDC_STATUS, IDC_VID_LABEL, IDC_PASSWORD, IDC_ENABLE_ENCRYPTION,
                          IDC_PASSWORD_LABEL, IDC_ENABLE_ROLLING_CODE, IDC_SET_ROLLING_CODE, IDC_CODE_SECURITY, IDC_CS0, IDC_CS1,
                          IDC_CS2, IDC_CS3};
    // The three file statics go with the built-in firmware set-up, which hides them in every mode.
    EXPECT_EQ(std::size(shown) + std::size(hidden), 32u);
    for (int id : shown) {
        SCOPED_TRACE(id);
        ASSERT_NE(item(id), nullptr);
        EXPECT_TRUE(item(id)->isVisible());
    }
    for (int id : hidden) {
        SCOPED_TRACE(id);
        ASSERT_NE(item(id), nullptr);
        EXPECT_FALSE(item(id)->isVisible());
    }

    EXPECT_EQ(dlg.m_edtVid.text(), QStringLiteral("7A3D"));
    EXPECT_EQ(dlg.m_edtPid.text(), QStringLiteral("8789"));
    EXPECT_EQ(dlg.m_edtVid.maxLength(), 4);
    EXPECT_EQ(dlg.m_edtPid.maxLength(), 4);
    EXPECT_EQ(dlg.m_edtPassword.maxLength(), 8);
    EXPECT_EQ(dlg.m_edtPassword.text().size(), 8);
    EXPECT_TRUE(button(IDC_ISP_DEVICE)->isChecked());
    EXPECT_TRUE(button(IDC_CS0)->isChecked());
    EXPECT_EQ(dlg.m_nCodeSecurity, 0);
    EXPECT_EQ(dlg.m_byUiState, UIS_INITIAL);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS), QStringLiteral("ISP Program"));
    for (int id : {IDC_LOAD_FILE, IDC_PASSWORD, IDC_ISP_DEVICE, IDC_CUSTOMER_DEVICE, IDC_VID, IDC_PID})
        EXPECT_TRUE(item(id)->isEnabled()) << id;
    for (int id : {IDC_SET_ROLLING_CODE, IDC_ENABLE_ROLLING_CODE, IDC_CS0, IDC_CS1, IDC_CS2, IDC_CS3})
        EXPECT_FALSE(item(id)->isEnabled()) << id;
    EXPECT_FALSE(dlg.m_bBusy);
    EXPECT_FALSE(dlg.m_bBuiltInFirmware);

    // Load File keeps its template place and caption, with its icon.
    EXPECT_EQ(dlg.m_btnLoadFile.geometry(), QRect(225, 0, 135, 59));
    EXPECT_EQ(dlg.m_btnLoadFile.text(), QStringLiteral("Load File"));
    // The skinned buttons sit where the skin puts them.
    EXPECT_EQ(dlg.m_btnStart.geometry(), QRect(30, 55, 128, 35));
    EXPECT_EQ(dlg.m_btnDeviceInfo.geometry(), QRect(30, 112, 128, 35));
    EXPECT_EQ(dlg.m_btnExit.geometry(), QRect(573, 5, 20, 20));
    // Captions come from the skin, and the test's temporary folder holds none.
    EXPECT_EQ(dlg.m_btnStart.text(), QString());
    EXPECT_EQ(dlg.m_btnDeviceInfo.text(), QString());
    EXPECT_EQ(dlg.m_btnExit.text(), QString());
    EXPECT_EQ(dlg.m_progress.geometry(), QRect(27, 193, 543, 23));
    EXPECT_EQ(dlg.m_lstLog.geometry(), QRect(30, 228, 539, 157));

    EXPECT_EQ(dlg.m_strVersion, QStringLiteral("Version 2.1.0.3"));
    EXPECT_EQ(dlg.m_lblVersion.m_strText, dlg.m_strVersion);
    EXPECT_TRUE(dlg.m_lblVersion.m_bTransparent);
    for (CTransparentStatic* caption : {&dlg.m_lblVid, &dlg.m_lblPid, &dlg.m_lblRev})
        EXPECT_EQ(caption->m_crText, 0xA5A5A5u);
    EXPECT_EQ(dlg.m_lblTitle.m_crText, 0x6E6E6Eu);
    EXPECT_EQ(dlg.m_stcStatus.m_crText, 0xC00000u);
    EXPECT_EQ(dlg.m_stcStatus.font(), dlg.m_fontStatus);
    EXPECT_LE(QFontMetrics(dlg.m_fontSkin).height(), 16);  // a cell height, not an em size
    EXPECT_TRUE(dlg.m_fontSkin.bold());
    EXPECT_EQ(dlg.m_btnStart.font(), dlg.m_fontSkin);
    EXPECT_EQ(dlg.m_btnLoadFile.font(), dlg.m_fontNormal);
}

TEST_F(IspDialogTest, FrameworkMessageBoxCarriesTheProgramName)
{
    dlg.AfxMessageBox(QStringLiteral("Password should be entered!!"));
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].caption, QStringLiteral("ui_tests"));
    EXPECT_EQ(prompts.boxes[0].caption, CKV8F6130_ISPApp::ApplicationName());
    EXPECT_EQ(prompts.boxes[0].owner, &dlg);
    EXPECT_EQ(prompts.boxes[0].style, MB_OK);
}

TEST(VersionText, FourPartsInDecimal)
{
    struct Case {
        const char* version;
        const char* text;
    };
    const Case cases[] = {
        {"2.1.0.3", "Version 2.1.0.3"},
        {"10.0.65535.12", "Version 10.0.65535.12"},
        {"02.1.0.3", "Version 2.1.0.3"},
        {"2.1.0", ""},
        {"2.1.0.3.4", ""},
        {"1.2.3.65536", ""},
        {"1.x.3.4", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(CKV8F6130_ISPDlg::FormatVersionText(QString::fromLatin1(c.version)), QString::fromLatin1(c.text));
    }
}

TEST_F(IspDialogTest, FontsTakeTheirCellHeightAndCaptionsFitTheirStatics)
{
    // The heights are cells (ascent plus descent), not em sizes; the widths are average character
    // widths, which the stretch meets to within a rounding step of it.
    struct Case {
        const char* font;
        const QFont& value;
        int height;
        int width;
    };
    const Case cases[] = {
        {"m_fontNormal", dlg.m_fontNormal, 18, 9},
        {"m_fontStatus", dlg.m_fontStatus, 15, 8},
        {"m_fontSkin", dlg.m_fontSkin, 16, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font);
        const int height = QFontMetrics(c.value).height();
        EXPECT_LE(height, c.height);
        EXPECT_GE(height, c.height - 1);
        EXPECT_NEAR(QFontMetricsF(c.value).averageCharWidth(), c.width, 0.25);
    }

    // A caption's text, drawn from the top of its static, puts no pixel outside it.
    for (CTransparentStatic* caption : {&dlg.m_lblVid, &dlg.m_lblPid, &dlg.m_lblRev}) {
        SCOPED_TRACE(caption->text().toStdString());
        EXPECT_EQ(caption->font(), dlg.m_fontSkin);
        EXPECT_EQ(caption->height(), 13);
        const QFontMetrics metrics(caption->font());
        const QRect ink = metrics.tightBoundingRect(caption->text()).translated(0, metrics.ascent());
        EXPECT_GE(ink.top(), 0);
        EXPECT_LT(ink.bottom(), caption->height());
        EXPECT_LT(ink.right(), caption->width());
    }
}
