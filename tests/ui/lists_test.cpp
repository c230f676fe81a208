// The CHIP LIST and the DEVICE LIST.
#include "chip_list.h"
#include "device_list.h"
#include "isp_dialog.h"
#include "krv_hid.h"
#include "run_window.h"

#include <QAccessible>
#include <QTest>
#include <QTimer>
#include <QScrollBar>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Item places are laid out lazily; the helpers need them now.
QPoint rowCentre(QListWidget& list, int row)
{
    // doItemsLayout forces the pending layout, so visualItemRect reports where the row really sits
    // before the list has been painted.
    list.doItemsLayout();
    return list.visualItemRect(list.item(row)).center();
}

// Scans the viewport from 2 pixels inside its bottom-right corner, moving up and left in 4-pixel
// steps, and returns the first point where indexAt finds no item; the loops stop before x or y
// reach 0, so the top row and left column of pixels are never tried.
QPoint emptySpace(QListWidget& list)
{
    list.doItemsLayout();
    const QRect area = list.viewport()->rect();
    for (int y = area.bottom() - 2; y > 0; y -= 4) {
        for (int x = area.right() - 2; x > 0; x -= 4) {
            if (!list.indexAt(QPoint(x, y)).isValid())
                return QPoint(x, y);
        }
    }
    // ADD_FAILURE marks the test failed but lets it go on, so the caller still gets a point: the
    // null QPoint at the top-left.
    ADD_FAILURE() << "no empty space in the list";
    return QPoint();
}

// What a real double click delivers: a click, then the double-click press and its release.
void doubleClick(QListWidget& list, const QPoint& point)
{
    // All three events go to the viewport rather than the list, because a QListWidget takes its
    // mouse input through its viewport widget.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, point);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, point);
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, point);
}

// Each test gets a fresh Chip_List, and open() must run first: OnInitDialog fills the list, and
// show plus the exposure wait lets row geometry and clicks work.
class ChipListTest : public testing::Test {
protected:
    void open()
    {
        dialog.OnInitDialog();
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    // Sends the click to the list's viewport at a point given in viewport coordinates, such as
    // those from rowCentre or emptySpace.
    void click(const QPoint& point) { QTest::mouseClick(dialog.m_lstChip.viewport(), Qt::LeftButton, {}, point); }

    // One dialog serves the whole test, so a later reopen (DoModal below) sees what earlier steps
    // left in m_strChip.
    Chip_List dialog;
};

}  // namespace

TEST_F(ChipListTest, OpensWithEveryNameAndNothingPicked)
{
    open();
    ASSERT_EQ(dialog.m_lstChip.count(), 31);
    for (int row = 0; row < 31; ++row)
        EXPECT_EQ(dialog.m_lstChip.item(row)->text(), Chip_List::kChipNames[row]);
    EXPECT_EQ(dialog.m_lstChip.item(0)->text(), QStringLiteral("KV8F6131 "));
    EXPECT_EQ(dialog.m_lstChip.item(25)->text(), QStringLiteral("KV32F72x "));
    EXPECT_EQ(dialog.m_lstChip.item(30)->text(), QStringLiteral("KV8F61R47B "));
    // The current row and the selection are separate in a QListWidget: row 30 is current, yet
    // nothing is selected and OK starts disabled.
    EXPECT_TRUE(dialog.m_lstChip.selectedItems().isEmpty());
    EXPECT_EQ(dialog.m_lstChip.currentRow(), 30);  // the focus mark ends on the last row...
    EXPECT_EQ(dialog.m_lstChip.horizontalScrollBar()->value(), 0);  // ...and the list shows its first rows
    EXPECT_FALSE(dialog.m_btnOK.isEnabled());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("CHIP LIST"));
}

TEST_F(ChipListTest, OnlyAClickPicks)
{
    open();
    dialog.m_lstChip.setFocus();
    // Home then Down moves the keyboard selection to row 1; the test expects this to select a row
    // while m_strChip stays empty and OK stays disabled.
    QTest::keyClick(&dialog.m_lstChip, Qt::Key_Home);
    QTest::keyClick(&dialog.m_lstChip, Qt::Key_Down);
    EXPECT_FALSE(dialog.m_lstChip.selectedItems().isEmpty());  // chosen, but not picked
    EXPECT_TRUE(dialog.m_strChip.isEmpty());
    EXPECT_FALSE(dialog.m_btnOK.isEnabled());
    QTest::keyClick(&dialog.m_lstChip, Qt::Key_Return);  // the default button is still disabled
    EXPECT_TRUE(dialog.isVisible());

    // Row 25 holds "KV32F72x ", so a mouse click there is what fills m_strChip and enables OK.
    click(rowCentre(dialog.m_lstChip, 25));
    EXPECT_EQ(dialog.m_strChip, QStringLiteral("KV32F72x "));
    EXPECT_TRUE(dialog.m_btnOK.isEnabled());

    // A click on empty space keeps the pick.
    click(emptySpace(dialog.m_lstChip));
    EXPECT_EQ(dialog.m_strChip, QStringLiteral("KV32F72x "));
    EXPECT_TRUE(dialog.m_btnOK.isEnabled());

    // Now that OK is enabled, Return reaches the default button, which accepts the dialog with
    // IDOK.
    QTest::keyClick(&dialog.m_lstChip, Qt::Key_Return);  // OK is the default button
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), IDOK);
}

TEST(ChipList, ClickVersusKeyboard)
{
    // Key is an arrow-key selection, ClickRow a click on row 25, ClickEmpty a click on empty
    // space, and DoubleClickEmpty a double click on empty space, which also closes the dialog.
    enum Step { Key, ClickRow, ClickEmpty, DoubleClickEmpty };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* chip;  // m_strChip afterwards
        bool okEnabled;
    };
    // Only a mouse click on a row yields a pick: a keyboard selection followed by a click or
    // double click on empty space leaves m_strChip empty, while an earlier click pick survives
    // later keys and empty clicks.
    const Case cases[] = {
        {"key alone", {Key}, "", false},
        {"key, then a click on empty space", {Key, ClickEmpty}, "", false},
        {"key, then a double click on empty space", {Key, DoubleClickEmpty}, "", false},
        {"key, then a click on a row", {Key, ClickRow}, "KV32F72x ", true},
        {"a click on a row, then a key and a click on empty space", {ClickRow, Key, ClickEmpty}, "KV32F72x ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new dialog per case keeps one case's pick or closed state from leaking into the next.
        Chip_List dialog;
        dialog.OnInitDialog();
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QListWidget& list = dialog.m_lstChip;
        for (Step step : c.steps) {
            switch (step) {
            case Key:  // a row chosen with the arrow keys: KV8F61R43B
                list.setFocus();
                QTest::keyClick(&list, Qt::Key_Up);
                // ASSERT_EQ returns from the whole test body, so a failure here also skips the
                // cases after this one.
                ASSERT_EQ(list.selectedItems().size(), 1);
                break;
            case ClickRow:
                QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rowCentre(list, 25));
                break;
            case ClickEmpty:
                QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, emptySpace(list));
                break;
            case DoubleClickEmpty:
                doubleClick(list, emptySpace(list));
                // A double click on empty space accepts the dialog even with nothing picked, so
                // its effects are checked inside the step itself.
                EXPECT_FALSE(dialog.isVisible());
                EXPECT_EQ(dialog.result(), IDOK);
                break;
            }
        }
        // Comparing std::string lets the empty C string "" of a case match an empty QString.
        EXPECT_EQ(dialog.m_strChip.toStdString(), c.chip);
        EXPECT_EQ(dialog.m_btnOK.isEnabled(), c.okEnabled);
    }
}

TEST_F(ChipListTest, DoubleClickOnEmptySpaceClosesWithIdokAndNoPick)
{
    open();
    // No row lies under the point, so the dialog closes with IDOK while m_strChip stays empty.
    doubleClick(dialog.m_lstChip, emptySpace(dialog.m_lstChip));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), IDOK);
    EXPECT_TRUE(dialog.m_strChip.isEmpty());
}

TEST_F(ChipListTest, PickSurvivesCancelAndReopening)
{
    open();
    // Row 3 is "KV8F6133 "; the double click both picks it and closes the dialog with IDOK.
    doubleClick(dialog.m_lstChip, rowCentre(dialog.m_lstChip, 3));
    EXPECT_EQ(dialog.result(), IDOK);
    EXPECT_EQ(dialog.m_strChip, QStringLiteral("KV8F6133 "));

    // The real modal run: reopened, nothing shown as picked, cancelled with Escape.
    bool sawFreshList = false;
    // A zero-delay single shot is queued now but runs only once DoModal's event loop starts, so
    // the lambda sees the reopened dialog; it records whether the list looks unpicked and then
    // presses Escape to end the modal run.
    QTimer::singleShot(0, &dialog, [&] {
        sawFreshList = dialog.m_lstChip.selectedItems().isEmpty() && !dialog.m_btnOK.isEnabled();
        QTest::keyClick(&dialog.m_lstChip, Qt::Key_Escape);
    });
    // DoModal blocks until the Escape sent by the lambda rejects the dialog, which returns
    // IDCANCEL.
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(sawFreshList);
    // Cancelling the reopened list leaves the earlier pick in m_strChip, even though the list
    // showed nothing as picked.
    EXPECT_EQ(dialog.m_strChip, QStringLiteral("KV8F6133 "));
}

namespace {

class DeviceListTest : public testing::Test {
protected:
    // KRV_Reset before and after each test keeps g_nDeviceNum and g_HidDevice, which the dialog
    // reads, from carrying over between tests.
    void SetUp() override { KRV_Reset(); }
    void TearDown() override { KRV_Reset(); }

    void attach(int count)
    {
        // attach writes the globals that OnInitDialog reads, so it must run before open; snprintf
        // bounds each serial to KRV_TEXT_SIZE bytes including the terminator.
        g_nDeviceNum = count;
        for (int i = 0; i < count; ++i)
            std::snprintf(g_HidDevice[i].SerialNumber, KRV_TEXT_SIZE, "7&2a3b%d&0&0000", i);
    }
    void open()
    {
        dialog.OnInitDialog();
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    QTreeWidgetItem* row(int i) { return dialog.m_lstDevice.topLevelItem(i); }
    // Returns one flag per top-level row, in row order, true where column 0 is Checked.
    std::vector<bool> ticks()
    {
        std::vector<bool> result;
        for (int i = 0; i < dialog.m_lstDevice.topLevelItemCount(); ++i)
            result.push_back(row(i)->checkState(0) == Qt::Checked);
        return result;
    }

    CDevice_List dialog;
};

}  // namespace

TEST_F(DeviceListTest, OpensWithEveryDeviceTicked)
{
    attach(3);
    open();
    EXPECT_EQ(dialog.m_nDeviceCount, 3);
    // Every row starts ticked, yet m_dwSelectMask stays 0 until OK reads the ticks (see
    // OkReturnsTheTickedRows).
    EXPECT_EQ(dialog.m_dwSelectMask, 0u);
    EXPECT_EQ(dialog.m_bSelectAll, 0);
    ASSERT_EQ(dialog.m_lstDevice.topLevelItemCount(), 3);
    EXPECT_EQ(row(2)->text(0), QStringLiteral("7&2a3b2&0&0000"));
    EXPECT_EQ(dialog.m_lstDevice.headerItem()->text(0), QStringLiteral("Device Name"));
    EXPECT_EQ(ticks(), std::vector<bool>({true, true, true}));

    // Select All toggles: the first press clears every tick, the second sets them all again, and
    // the caption stays "Select All" throughout.
    QTest::mouseClick(&dialog.m_btnSelectAll, Qt::LeftButton);
    EXPECT_EQ(ticks(), std::vector<bool>({false, false, false}));
    QTest::mouseClick(&dialog.m_btnSelectAll, Qt::LeftButton);
    EXPECT_EQ(ticks(), std::vector<bool>({true, true, true}));
    EXPECT_EQ(dialog.m_btnSelectAll.text(), QStringLiteral("Select All"));
}

TEST_F(DeviceListTest, OkReturnsTheTickedRows)
{
    struct Case {
        const char* name;
        int devices;
        std::vector<int> untick;
        uint32_t mask;
    };
    // Bit i of the mask is set when row i is ticked: with 3 devices and row 1 unticked, bits 0 and
    // 2 give 0b101 = 0x5, and a full table of 8 gives 0xFF.
    const Case cases[] = {
        {"row 1 of 3 unticked", 3, {1}, 0x5},
        {"all unticked by hand", 3, {0, 1, 2}, 0x0},
        {"a full table", 8, {}, 0xFF},
        {"one device", 1, {}, 0x1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reattaches and reruns OnInitDialog on the same dialog; the one-device case
        // expecting 0x1 right after the 8-device case relies on the rows being rebuilt from the
        // new count.
        attach(c.devices);
        open();
        for (int i : c.untick)
            row(i)->setCheckState(0, Qt::Unchecked);
        QTest::mouseClick(&dialog.m_btnOk, Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), IDOK);
        EXPECT_EQ(dialog.m_dwSelectMask, c.mask);
    }
}

TEST_F(DeviceListTest, EnterClosesWithoutReadingTheTicksAndEscapeCancels)
{
    attach(2);
    open();
    dialog.m_lstDevice.setFocus();
    // Return in the list closes with IDOK, but the mask stays 0, so the ticks were not read on
    // this path.
    QTest::keyClick(&dialog.m_lstDevice, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), IDOK);
    EXPECT_EQ(dialog.m_dwSelectMask, 0u);

    // The same two attached devices serve each reopen; Escape, the Cancel button and Return on a
    // focused Cancel must each give IDCANCEL.
    open();
    QTest::keyClick(&dialog.m_lstDevice, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), IDCANCEL);

    open();
    QTest::mouseClick(&dialog.m_btnCancel, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), IDCANCEL);

    // Enter on a button that has the focus presses that button.
    open();
    dialog.m_btnCancel.setFocus();
    QTest::keyClick(&dialog.m_btnCancel, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), IDCANCEL);
    // None of the three buttons is the default, which is why the Return above pressed the focused
    // Cancel button rather than a default one.
    for (QPushButton* button : {&dialog.m_btnOk, &dialog.m_btnCancel, &dialog.m_btnSelectAll})
        EXPECT_FALSE(button->isDefault());
}

TEST_F(DeviceListTest, LongestSerialTextIsShownWhole)
{
    attach(1);
    // Filling KRV_TEXT_SIZE - 1 bytes and ending with NUL gives the longest serial the field can
    // hold; the row must show every one of those characters.
    std::memset(g_HidDevice[0].SerialNumber, 'S', KRV_TEXT_SIZE - 1);
    g_HidDevice[0].SerialNumber[KRV_TEXT_SIZE - 1] = '\0';
    open();
    EXPECT_EQ(row(0)->text(0), QString(KRV_TEXT_SIZE - 1, QLatin1Char('S')));
}

// Every name the CHIP LIST offers reaches its chip kind through the window's lookup, with the
// blank the list leaves at its end.
TEST(ChipListNames, EachFindsItsKindThroughTheWindowsLookup)
{
    struct Row {
        const char* name;
        int kind;
    };
    // Each row pairs a list name, without its trailing blank, with the chip kind the window's
    // lookup must return for it.
    const Row rows[Chip_List::kRowCount] = {
        {"KV8F6131", 0},    {"KV8F61311", 0},  {"KV8F61321", 0},  {"KV8F6133", 0},    {"KV8F61331", 0},
        {"KV8F6135", 0},    {"KV8F6151", 1},   {"KV8F61521", 1},  {"KV8F6157", 1},    {"KV8F6163", 2},
        {"KV8F61631", 2},   {"KV8F6168", 2},   {"KV8F6131B", 3},  {"KV8F61311B", 3},  {"KV8F61321B", 3},
        {"KV8F6133B", 3},   {"KV8F61331B", 3}, {"KV8F6135B", 3},  {"KV8F6151B", 4},   {"KV8F61511B", 4},
        {"KV8F61521B", 4},  {"KV8F6157B", 4},  {"KV8F6150C", 7},  {"KV8F6147D", 8},   {"KV32F73x", 9},
        {"KV32F72x", 10},   {"KV32F71x", 11},  {"KV8F61R48B", 12}, {"KV8F61R44B", 12}, {"KV8F61R43B", 12},
        {"KV8F61R47B", 12},
    };
    // The window dialog is built without OnInitDialog or show; only its LookupChipKind is used.
    CKV8F6130_ISPDlg dlg;
    for (int row = 0; row < Chip_List::kRowCount; ++row) {
        SCOPED_TRACE(rows[row].name);
        const QString picked = Chip_List::kChipNames[row];
        // The list's string is the bare name plus one blank, so the lookup is handed exactly what
        // a pick stores, blank included.
        EXPECT_EQ(picked, QString::fromLatin1(rows[row].name) + QLatin1Char(' '));
        EXPECT_EQ(dlg.LookupChipKind(picked), rows[row].kind);
    }
}

// Screen readers name both lists, and every other control the keyboard reaches, though no caption
// stands beside the lists.
TEST(ListNames, EveryControlTheKeyboardReachesHasAName)
{
    // This test uses no fixture, so it resets the device globals itself, sets 2 devices so the
    // device list has rows, and resets again at the end.
    KRV_Reset();
    g_nDeviceNum = 2;
    Chip_List chips;
    CDevice_List devices;
    chips.OnInitDialog();
    devices.OnInitDialog();
    struct Case {
        QDialog* dialog;
        QWidget* list;
        QString name;
    };
    for (const Case& c : {Case{&chips, &chips.m_lstChip, QStringLiteral("Chip models")},
                          Case{&devices, &devices.m_lstDevice, QStringLiteral("Devices")}}) {
        SCOPED_TRACE(c.dialog->windowTitle().toStdString());
        c.dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c.dialog));
        // Returns an empty name when a widget has no accessible interface, which the checks then
        // count as unnamed.
        auto name = [](QWidget* widget) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
            return face ? face->text(QAccessible::Name) : QString();
        };
        EXPECT_EQ(name(c.list).toStdString(), c.name.toStdString());
        // Every visible child that accepts Tab focus must have a non-empty accessible name; its
        // objectName goes into the failure message to point out which one.
        for (QWidget* child : c.dialog->findChildren<QWidget*>()) {
            if (child->isVisible() && (child->focusPolicy() & Qt::TabFocus)) {
                EXPECT_FALSE(name(child).isEmpty()) << child->objectName().toStdString();
            }
        }
        // Rejecting closes each dialog before the next case shows its own.
        c.dialog->reject();
    }
    KRV_Reset();
}
