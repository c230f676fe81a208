// The window's message list: its lines, and its rows, current row, keys and scrolling against a
// list box set up as the window's list used to be.
#include "message_list.h"

#include "accessibility_recorder.h"

#include <QAccessible>
#include <QDir>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QStringList numberedLines(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("Line %1").arg(i);
    return lines;
}

}  // namespace

TEST(MessageListTest, LinesAreThereWhenTheirRowsAreAnnouncedAndStayUntilCleared)
{
    // Checks that each line is already stored when its row is announced, since the handler reads
    // the line back from inside rowsInserted.
    MessageList list;
    QStringList announced;
    // The handler runs while the list emits rowsInserted, so item(row) must already return the new
    // line at that moment; otherwise the text could not be read.
    QObject::connect(list.model(), &QAbstractItemModel::rowsInserted, &list,
                     [&](const QModelIndex&, int first, int last) {
                         for (int row = first; row <= last; ++row)
                             announced << list.item(row)->text();
                     });
    list.addItem(QStringLiteral("Start program"));
    // Two lines in one call, the second empty: an empty text still makes a row of its own.
    list.addItems({QStringLiteral("Checksum : 1234"), QString()});
    // An empty list adds no row and announces nothing, so `announced` keeps its three entries.
    list.addItems({});
    EXPECT_EQ(announced, (QStringList{QStringLiteral("Start program"), QStringLiteral("Checksum : 1234"), QString()}));
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.model()->index(1, 0).data().toString(), QStringLiteral("Checksum : 1234"));
    // Rows past the last one (3 when the count is 3) and below zero give nullptr rather than
    // failing.
    EXPECT_EQ(list.item(3), nullptr);
    EXPECT_EQ(list.item(-1), nullptr);

    // Kept so the test can check that appending many lines leaves the earlier line objects where
    // they are.
    const MessageList::Line* first = list.item(0);
    list.addItems(numberedLines(5000));
    EXPECT_EQ(list.item(0), first);
    EXPECT_EQ(list.item(5002)->text(), QStringLiteral("Line 4999"));

    list.setCurrentRow(2);
    EXPECT_EQ(list.currentRow(), 2);
    // clear must also reset the current row to -1 and the scroll range to 0, not just empty the
    // rows.
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.currentRow(), -1);
    EXPECT_EQ(list.verticalScrollBar()->maximum(), 0);
}

// Both lists side by side in one window, the same size and font, given the same lines and keys:
// the message list must scroll, move and look as the list box did.
class MessageListLookTest : public testing::Test {
protected:
    // Both views get the same font and size, so their pixels and scroll values can be compared
    // directly. The list box gets no selection, uniform item sizes, no horizontal bar and no
    // eliding.
    void SetUp() override
    {
        QFont font = window.font();
        font.setPixelSize(13);
        font.setBold(true);
        for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(&messages), static_cast<QAbstractItemView*>(&box)}) {
            view->setFont(font);
            view->resize(539, 157);
        }
        // The list box sits below the message list (157 high, plus a gap) so that both fit in the
        // 320-high window without overlapping.
        box.move(0, 160);
        box.setSelectionMode(QAbstractItemView::NoSelection);
        box.setUniformItemSizes(true);
        box.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box.setTextElideMode(Qt::ElideNone);
        window.resize(539, 320);
        window.show();
        // Key clicks and focus only reach the lists once the window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // A line as the window adds it: the new line becomes current and is scrolled into sight.
    void addLine(const QString& text)
    {
        messages.addItem(text);
        // Both lists take the same three calls in the same order, so any difference that follows
        // comes from the list and not from the calls.
        messages.setCurrentRow(messages.count() - 1);
        messages.scrollToItem(messages.item(messages.count() - 1));
        box.addItem(text);
        box.setCurrentRow(box.count() - 1);
        box.scrollToItem(box.item(box.count() - 1));
    }

    // As the window's event loop would between lines.
    void expectSameState()
    {
        // Item views lay out their items later, so events are run first to bring the scroll ranges
        // up to date.
        QCoreApplication::processEvents();
        EXPECT_EQ(messages.currentRow(), box.currentRow());
        EXPECT_EQ(messages.verticalScrollBar()->value(), box.verticalScrollBar()->value());
        EXPECT_EQ(messages.verticalScrollBar()->maximum(), box.verticalScrollBar()->maximum());
        // The maximum alone does not tell whether the bar is shown, so visibility is compared as
        // well.
        EXPECT_EQ(messages.verticalScrollBar()->isVisible(), box.verticalScrollBar()->isVisible());
    }

    // Pictures of both, each with the focus when `focused`; kept beside the screenshots when they differ.
    testing::AssertionResult lookAlike(bool focused, const char* name)
    {
        // Focus is cleared on both first, so the unfocused pictures show neither list focused.
        QCoreApplication::processEvents();
        for (QWidget* list : {static_cast<QWidget*>(&messages), static_cast<QWidget*>(&box)})
            list->clearFocus();
        if (focused)
            messages.setFocus();
        const QImage ours = messages.grab().toImage();
        if (focused)
            box.setFocus();
        const QImage theirs = box.grab().toImage();
        // The pictures must match pixel for pixel.
        if (ours == theirs)
            return testing::AssertionSuccess();
        // KV_UI_SCREENSHOT_DIR is set by the build. Both pictures are saved under the case name so
        // they can be compared side by side.
        const QString folder = QStringLiteral(KV_UI_SCREENSHOT_DIR);
        QDir().mkpath(folder);
        ours.save(folder + QStringLiteral("/message_list_%1.png").arg(QLatin1String(name)));
        theirs.save(folder + QStringLiteral("/list_box_%1.png").arg(QLatin1String(name)));
        return testing::AssertionFailure() << "the pictures differ: see " << folder.toStdString();
    }

    // What accessibility tools read of both: the role, each line's role, name, place and state,
    // and the current line.
    void expectSameRead()
    {
        QCoreApplication::processEvents();
        QAccessibleInterface* ours = QAccessible::queryAccessibleInterface(&messages);
        QAccessibleInterface* theirs = QAccessible::queryAccessibleInterface(&box);
        ASSERT_TRUE(ours && theirs);
        EXPECT_EQ(ours->role(), theirs->role());
        ASSERT_EQ(ours->childCount(), theirs->childCount());
        // The list box sits lower on screen, so each of the message list's rectangles is shifted
        // by this difference before it is compared with the list box's.
        const QPoint offset = box.mapToGlobal(QPoint()) - messages.mapToGlobal(QPoint());
        for (int i = 0; i < ours->childCount(); ++i) {
            SCOPED_TRACE(i);
            QAccessibleInterface* line = ours->child(i);
            QAccessibleInterface* item = theirs->child(i);
            ASSERT_TRUE(line && item);
            EXPECT_EQ(line->role(), item->role());
            EXPECT_EQ(line->text(QAccessible::Name), item->text(QAccessible::Name));
            EXPECT_EQ(line->rect().translated(offset), item->rect());
            EXPECT_EQ(line->state().focused, item->state().focused);
            EXPECT_EQ(line->state().invisible, item->state().invisible);
            // Checks that parent, indexOfChild and child agree with one another for each line.
            EXPECT_EQ(line->parent(), ours);
            EXPECT_EQ(ours->indexOfChild(line), i);
            EXPECT_EQ(ours->child(i), line);
            // A hit test at the middle of each line, shifted into the list box's coordinates, must
            // land on the same row in both.
            const QPoint middle = line->rect().center();
            EXPECT_EQ(ours->indexOfChild(ours->childAt(middle.x(), middle.y())),
                      theirs->indexOfChild(theirs->childAt(middle.x() + offset.x(), middle.y() + offset.y())));
        }
        QAccessibleInterface* current = ours->focusChild();
        QAccessibleInterface* theirCurrent = theirs->focusChild();
        // A missing current line counts as -1, so two lists that both lack one compare equal.
        EXPECT_EQ(current ? ours->indexOfChild(current) : -1, theirCurrent ? theirs->indexOfChild(theirCurrent) : -1);
    }

    // Both lists take the same step; a screen reader must be told the same of each.
    template <typename Step>
    void expectSameEvents(AccessibilityRecorder& recorder, const char* what, Step step)
    {
        SCOPED_TRACE(what);
        // The message list takes its step and its events are drained before the list box takes its
        // step, so each recording holds only that list's events from this step.
        step(messages);
        const QStringList ours = recorder.take(&messages);
        step(box);
        const QStringList theirs = recorder.take(&box);
        // The list box must announce something, so that two empty recordings cannot pass as a
        // match.
        EXPECT_FALSE(theirs.isEmpty());
        // Joined into one string so that a failure prints both sequences whole.
        EXPECT_EQ(ours.join(QStringLiteral(" | ")).toStdString(), theirs.join(QStringLiteral(" | ")).toStdString());
    }

    // Declared first, so the window is built before, and destroyed after, the two lists parented
    // to it.
    QWidget window;
    MessageList messages{&window};
    QListWidget box{&window};
};

TEST_F(MessageListLookTest, LinesAsTheWindowAddsThem)
{
    // Three lines fit without scrolling.
    for (const QString& line : numberedLines(3))
        addLine(line);
    expectSameState();
    EXPECT_TRUE(lookAlike(false, "few"));
    EXPECT_TRUE(lookAlike(true, "few_focused"));

    // Past the bottom: the last line stays in sight, the scroll bar appears.
    for (const QString& line : numberedLines(40))
        addLine(line);
    // 3 + 40 = 43 lines overflow the 157-pixel view.
    expectSameState();
    EXPECT_TRUE(messages.verticalScrollBar()->isVisible());
    // Row 42 is the last of the 43 lines, and it must lie fully inside the viewport.
    EXPECT_TRUE(messages.viewport()->rect().contains(messages.visualRect(messages.model()->index(42, 0))));
    EXPECT_TRUE(lookAlike(true, "scrolled"));
}

TEST_F(MessageListLookTest, KeysAndScrollModes)
{
    struct Case {
        const char* name;
        QAbstractItemView::ScrollMode mode;
        std::vector<Qt::Key> keys;
    };
    // Each case starts from the end of 30 lines; the last case uses pixel scrolling to check that
    // the same keys give the same positions.
    const Case cases[] = {
        {"page_up_from_the_end", QAbstractItemView::ScrollPerItem, {Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_Up}},
        {"home_then_down", QAbstractItemView::ScrollPerItem, {Qt::Key_Home, Qt::Key_PageDown, Qt::Key_Down}},
        {"per_pixel", QAbstractItemView::ScrollPerPixel, {Qt::Key_PageUp, Qt::Key_Home, Qt::Key_PageDown, Qt::Key_End}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both lists are emptied between cases, and the scroll mode is set before any line is
        // added.
        messages.clear();
        box.clear();
        messages.setVerticalScrollMode(c.mode);
        box.setVerticalScrollMode(c.mode);
        for (const QString& line : numberedLines(30))
            addLine(line);
        expectSameState();
        // State is compared after every key, so a difference is pinned to the key that caused it.
        for (Qt::Key key : c.keys) {
            // Focus moves to each list before its key, because only one of them can hold it.
            messages.setFocus();
            QTest::keyClick(&messages, key);
            box.setFocus();
            QTest::keyClick(&box, key);
            expectSameState();
        }
        EXPECT_TRUE(lookAlike(true, c.name));
    }
}

TEST_F(MessageListLookTest, ReadByAccessibilityToolsAsTheListBox)
{
    // Before any line is added, the empty lists must read the same.
    expectSameRead();
    for (const QString& line : numberedLines(3))
        addLine(line);
    expectSameRead();
    // Scrolled: the first lines out of sight.
    for (const QString& line : numberedLines(40))
        addLine(line);
    expectSameRead();
    // Moves the current line off the end, with both lists scrolled.
    for (Qt::Key key : {Qt::Key_PageUp, Qt::Key_Up}) {
        messages.setFocus();
        QTest::keyClick(&messages, key);
        box.setFocus();
        QTest::keyClick(&box, key);
    }
    expectSameRead();
    // After clear, both must report no lines and no current line.
    messages.clear();
    box.clear();
    expectSameRead();
}

TEST_F(MessageListLookTest, TellsAccessibilityToolsOfItsLinesAsTheListBox)
{
    AccessibilityRecorder recorder;
    // Without the recorder there is nothing to compare, so the test is skipped.
    if (!recorder.isOn())
        GTEST_SKIP() << "Qt's accessibility cannot be switched on without Qt's private headers";
    // A generic lambda, so that the same steps work on MessageList and on QListWidget through
    // their shared member names.
    auto addLine = [](auto& list) {
        list.addItem(QStringLiteral("Start program"));
        list.setCurrentRow(list.count() - 1);
        list.scrollToItem(list.item(list.count() - 1));
    };
    expectSameEvents(recorder, "a line added", addLine);
    expectSameEvents(recorder, "lines added", [&](auto& list) {
        for (int i = 0; i < 30; ++i)
            addLine(list);
    });
    // Focus is cleared and the recordings drained, so the next step records only what taking the
    // focus announces.
    for (QWidget* list : {static_cast<QWidget*>(&messages), static_cast<QWidget*>(&box)}) {
        list->clearFocus();
        recorder.take(list);
    }
    expectSameEvents(recorder, "the list takes the focus", [](auto& list) { list.setFocus(); });
    expectSameEvents(recorder, "a line added to the list with the focus", addLine);
    expectSameEvents(recorder, "up a line", [](auto& list) { QTest::keyClick(&list, Qt::Key_Up); });
    // The last step checks that clearing is announced to a screen reader the same way for both.
    expectSameEvents(recorder, "cleared", [](auto& list) { list.clear(); });
}
