// Pictures of the main dialog and its lists: whole, and every caption drawn in full.
#include "isp_dialog_fixture.h"
#include "krv_hid.h"
#include "transparent_static.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Pixels of the window that `control` changes: the window drawn with it against the window drawn
// without it, over the control's place.
int inkOf(QWidget& window, QWidget& control)
{
    const QRect area = control.geometry();
    const QImage with = window.grab(area).toImage();
    control.hide();
    const QImage without = window.grab(area).toImage();
    control.show();
    int ink = 0;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x)
            ink += with.pixel(x, y) != without.pixel(x, y) ? 1 : 0;
    }
    return ink;
}

// A picture of a whole window: as large as the window, every control inside it.
testing::AssertionResult showsTheWholeWindow(const QWidget& window, const QImage& picture)
{
    if (picture.size() != window.size())
        return testing::AssertionFailure() << "picture " << picture.width() << "x" << picture.height() << ", window "
                                           << window.width() << "x" << window.height();
    const QRect frame(QPoint(0, 0), picture.size());
    for (const QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && !frame.contains(child->geometry()))
            return testing::AssertionFailure() << child->objectName().toStdString() << " reaches past the window";
    }
    return testing::AssertionSuccess();
}

}  // namespace

// The pictures are kept for a look by eye (screenshots in the test's build folder).
TEST_F(IspDialogTest, ScreenshotsOfTheWindowAndTheLists)
{
    const QString folder = QStringLiteral(KV_UI_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QImage window = dlg.grab().toImage();
    EXPECT_EQ(window.size(), QSize(600, 408));
    EXPECT_TRUE(showsTheWholeWindow(dlg, window));
    EXPECT_TRUE(window.save(folder + QStringLiteral("/main_window.png")));

    // Each caption draws all of its text: given more room to its right or below, it draws no more.
    for (CTransparentStatic* caption : {&dlg.m_lblVid, &dlg.m_lblPid, &dlg.m_lblRev}) {
        SCOPED_TRACE(caption->text().toStdString());
        const int asLaidOut = inkOf(dlg, *caption);
        const QRect place = caption->geometry();
        caption->setGeometry(place.adjusted(0, 0, 40, 0));
        const int withRoom = inkOf(dlg, *caption);
        caption->setGeometry(place.adjusted(0, 0, 0, 10));
        const int withRoomBelow = inkOf(dlg, *caption);
        caption->setGeometry(place);
        EXPECT_GT(asLaidOut, 0);
        EXPECT_EQ(asLaidOut, withRoom);
        EXPECT_EQ(asLaidOut, withRoomBelow);
    }

    dlg.m_dlgChipList.OnInitDialog();
    dlg.m_dlgChipList.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg.m_dlgChipList));
    const QImage chipList = dlg.m_dlgChipList.grab().toImage();
    EXPECT_TRUE(showsTheWholeWindow(dlg.m_dlgChipList, chipList));
    EXPECT_TRUE(chipList.save(folder + QStringLiteral("/chip_list.png")));
    dlg.m_dlgChipList.reject();

    KRV_Reset();
    g_nDeviceNum = 3;
    for (int i = 0; i < 3; ++i)
        std::snprintf(g_HidDevice[i].SerialNumber, KRV_TEXT_SIZE, "7&1c2d3e%d&0&0000", i);
    dlg.m_dlgDeviceList.OnInitDialog();
    dlg.m_dlgDeviceList.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg.m_dlgDeviceList));
    const QImage deviceList = dlg.m_dlgDeviceList.grab().toImage();
    EXPECT_TRUE(showsTheWholeWindow(dlg.m_dlgDeviceList, deviceList));
    EXPECT_TRUE(deviceList.save(folder + QStringLiteral("/device_list.png")));
    dlg.m_dlgDeviceList.reject();
    KRV_Reset();
}
