/*
 * Shows read-only text lines with a QAbstractItemView whose private Lines model owns the strings.
 * Every row has one height, measured from the first row and cached, so row geometry is arithmetic
 * on row index, that height and the vertical offset. In per-item scroll mode the scroll bar value
 * is a row number, and in per-pixel mode it is a pixel offset; verticalOffset turns either into
 * pixels. The cached height is cleared on reset and on font or style change. The hover row and
 * current row shape painting, and each new current row is announced to accessibility.
 */
#include "message_list.h"

#include "message_list_accessible.h"

#include <QAbstractListModel>
#include <QAccessible>
#include <QCursor>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QStylePainter>

#include <climits>
#include <deque>

// The lines as a flat list model: what the view, its delegate and anyone watching read.
class MessageList::Lines final : public QAbstractListModel {
public:
    explicit Lines(QObject* parent) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        // A flat list: only the invisible root has rows.
        return parent.isValid() ? 0 : int(m_lines.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid))
            return {};
        return m_lines[size_t(index.row())].text();
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
    }

    // An out-of-range row gives null, which scrollToItem accepts and ignores.
    const Line* line(int row) const { return row >= 0 && row < rowCount() ? &m_lines[size_t(row)] : nullptr; }
    void append(const QStringList& texts)
    {
        if (texts.isEmpty())
            return;
        const int first = rowCount();
        // Views are told of rows first to first+n-1 before they exist; adding 3 texts to 5 lines
        // announces rows 5 to 7.
        beginInsertRows(QModelIndex(), first, first + int(texts.size()) - 1);
        for (const QString& text : texts)
            m_lines.emplace_back(text, rowCount());
        endInsertRows();
    }
    void clear()
    {
        beginResetModel();
        m_lines.clear();
        endResetModel();
    }

private:
    std::deque<Line> m_lines;  // a deque keeps each line in place as more are added
};

MessageList::MessageList(QWidget* parent) : QAbstractItemView(parent), m_lines(new Lines(this))
{
    // Before anything asks for this list's interface: Qt keeps the first one it makes.
    QAccessible::installFactory(&MessageListAccessible::create);
    setModel(m_lines);
    // Nothing can be selected and there is no horizontal scrolling; long lines are not shortened
    // with an ellipsis.
    setSelectionMode(NoSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideNone);
}

MessageList::~MessageList() = default;

void MessageList::addItem(const QString& text)
{
    m_lines->append(QStringList{text});
}

void MessageList::addItems(const QStringList& texts)
{
    m_lines->append(texts);
}

int MessageList::count() const
{
    return m_lines->rowCount();
}

const MessageList::Line* MessageList::item(int row) const
{
    return m_lines->line(row);
}

void MessageList::clear()
{
    m_lines->clear();
}

int MessageList::currentRow() const
{
    return currentIndex().row();
}

void MessageList::setCurrentRow(int row)
{
    // An out-of-range row gives an invalid index, which leaves no current line.
    setCurrentIndex(m_lines->index(row));
}

void MessageList::scrollToItem(const Line* line, ScrollHint hint)
{
    if (line)
        scrollTo(m_lines->index(line->row()), hint);
}

int MessageList::rowHeight() const
{
    // Every row is as high as the delegate makes the first: one line of text in the list's font.
    if (m_rowHeight == 0 && count() > 0) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const QModelIndex first = m_lines->index(0);
        // qMax keeps the height at least 1 once a line exists, so the divisions by it elsewhere
        // are safe. With no lines it stays 0, and rowAt, paintEvent and setSelection check for
        // that.
        m_rowHeight = qMax(1, itemDelegateForIndex(first)->sizeHint(option, first).height());
    }
    return m_rowHeight;
}

QRect MessageList::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != m_lines)
        return QRect();
    const int height = rowHeight();
    // Rows start at row times height, minus the offset: at height 16 and offset 32, row 5 spans y
    // 48 to 63.
    return QRect(0, index.row() * height - verticalOffset(), viewport()->width(), height);
}

void MessageList::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != m_lines)
        return;
    const QRect area = viewport()->rect();
    const QRect rect = visualRect(index);
    // EnsureVisible only repaints a row that is wholly in view. Otherwise it becomes PositionAtTop
    // for a row above the view and PositionAtBottom for a row below, so the scroll is as short as
    // it can be.
    if (hint == EnsureVisible) {
        if (area.contains(rect)) {
            viewport()->update(rect);
            return;
        }
        hint = rect.top() < area.top() ? PositionAtTop : PositionAtBottom;
    }
    const int row = index.row();
    const int height = rowHeight();
    int value = verticalScrollBar()->value();
    if (verticalScrollMode() == ScrollPerItem) {
        // With a 100-pixel viewport and 16-pixel rows, 6 rows fit, so showing row 10 at the bottom
        // makes row 5 the top. The bound by row+1 keeps early rows from giving a negative top: for
        // row 2 the top is 0.
        const int shown = qBound(1, area.height() / height, row + 1);  // whole rows ending with this one
        if (hint == PositionAtTop)
            value = row;
        else if (hint == PositionAtBottom)
            value = row - shown + 1;
        else if (hint == PositionAtCenter)
            value = row - shown / 2;
    } else {
        const int top = row * height;
        if (hint == PositionAtTop)
            value = top;
        else if (hint == PositionAtBottom)
            value = qMin(top, top + height - area.height());
        else if (hint == PositionAtCenter)
            value = top - (area.height() - height) / 2;
    }
    // setValue clamps to the range updateScrollBars set, so values before the start or past the
    // end land at the ends.
    verticalScrollBar()->setValue(value);
}

QModelIndex MessageList::indexAt(const QPoint& point) const
{
    const int row = rowAt(point);
    return row < 0 ? QModelIndex() : m_lines->index(row);
}

int MessageList::rowAt(const QPoint& point) const
{
    const int height = rowHeight();
    const int y = point.y() + verticalOffset();
    // Points outside the viewport's width, points above the content, points below the last row,
    // and a list with no measured height all give -1.
    if (height == 0 || y < 0 || point.x() < 0 || point.x() >= viewport()->width())
        return -1;
    const int row = y / height;
    return row < count() ? row : -1;
}

void MessageList::reset()
{
    // After a model reset, the height is measured again from the new first row and the hover row
    // is forgotten before the scroll range is recomputed.
    m_rowHeight = 0;
    m_hoverRow = -1;
    QAbstractItemView::reset();
    updateScrollBars();
    viewport()->update();
}

void MessageList::rowsInserted(const QModelIndex& parent, int first, int last)
{
    QAbstractItemView::rowsInserted(parent, first, last);
    updateScrollBars();
    const int height = rowHeight();
    // Only the strip of new rows is repainted: rows 5 to 7 at height 16 and offset 0 cover y 80 to
    // 127.
    viewport()->update(QRect(0, first * height - verticalOffset(), viewport()->width(), (last - first + 1) * height));
}

void MessageList::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QAbstractItemView::currentChanged(current, previous);
    // A list box tells of its new current line, so a screen reader reads a line the window adds.
    if (QAccessible::isActive() && current.isValid()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        // The event names the new current row as the child index.
        event.setChild(current.row());
        QAccessible::updateAccessibility(&event);
    }
}

void MessageList::verticalScrollbarValueChanged(int value)
{
    QAbstractItemView::verticalScrollbarValueChanged(value);
    // The rows move under a pointer that stays where it is.
    const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos());
    // A pointer outside the viewport keeps the last hover row.
    if (viewport()->rect().contains(pointer))
        m_hoverRow = rowAt(pointer);
}

QModelIndex MessageList::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    Q_UNUSED(modifiers);
    const int rows = count();
    if (rows == 0)
        return QModelIndex();
    const QModelIndex current = currentIndex();
    // With no current line, any move makes the first line current.
    if (!current.isValid())
        return m_lines->index(0);
    // A page keeps one row of the one before in sight.
    const int height = rowHeight();
    const int viewportHeight = viewport()->height();
    // A 100-pixel viewport with 16-pixel rows fits 6 rows, so a page moves 5. A row at least as
    // tall as the viewport makes a page of 1.
    const int page = height >= viewportHeight ? 1 : qMax(1, viewportHeight / height - 1);
    int row = current.row();
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= page;
        break;
    case MovePageDown:
        row += page;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = rows - 1;
        break;
    case MoveLeft:
    case MoveRight:
        break;
    }
    // Moves past either end stop at the first or last line.
    return m_lines->index(qBound(0, row, rows - 1));
}

int MessageList::horizontalOffset() const
{
    return 0;
}

int MessageList::verticalOffset() const
{
    const int value = verticalScrollBar()->value();
    // In per-item mode the value counts rows, so a value of 3 with 16-pixel rows is a 48-pixel
    // offset.
    return verticalScrollMode() == ScrollPerItem ? value * rowHeight() : value;
}

bool MessageList::isIndexHidden(const QModelIndex& index) const
{
    Q_UNUSED(index);
    return false;
}

// Maps a viewport rectangle to the rows it covers: y 10 to 40 at offset 0 with 16-pixel rows
// selects rows 0 to 2.
void MessageList::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    QItemSelection selection;
    const int height = rowHeight();
    if (height > 0) {
        const QRect area = rect.normalized().translated(0, verticalOffset());
        const int first = qMax(0, area.top() / height);
        const int last = qMin(count() - 1, area.bottom() / height);
        // A bottom above 0 means the rectangle lies wholly above the content, and then nothing is
        // selected.
        if (area.bottom() >= 0 && first <= last)
            selection.select(m_lines->index(first), m_lines->index(last));
    }
    selectionModel()->select(selection, command);
}

QRegion MessageList::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        if (range.isValid() && range.model() == m_lines) {
            // A range is a run of adjacent rows, so the union of its first and last row rectangles
            // covers it all.
            const QRect rows = visualRect(m_lines->index(range.top())).united(visualRect(m_lines->index(range.bottom())));
            region += rows.intersected(viewport()->rect());
        }
    }
    return region;
}

void MessageList::updateGeometries()
{
    updateScrollBars();
    QAbstractItemView::updateGeometries();
}

void MessageList::updateScrollBars()
{
    const int rows = count();
    const int height = rowHeight();
    const int viewportHeight = viewport()->height();
    const qint64 contentsHeight = qint64(rows) * height;
    QScrollBar* bar = verticalScrollBar();
    horizontalScrollBar()->setRange(0, 0);
    if (verticalScrollMode() == ScrollPerItem) {
        // The value is the top row, and the last page ends with the last row in full.
        const int shown = height > 0 ? qMax(1, viewportHeight / height) : 1;
        bar->setSingleStep(1);
        bar->setPageStep(shown);
        bar->setRange(0, contentsHeight > viewportHeight ? rows - shown : 0);
    } else {
        bar->setSingleStep(qMax(1, height));
        bar->setPageStep(viewportHeight);
        // The content height is computed in 64 bits and capped at INT_MAX, so a very long log
        // cannot overflow the range.
        bar->setRange(0, int(qBound(qint64(0), contentsHeight - viewportHeight, qint64(INT_MAX))));
    }
}

void MessageList::scrollContentsBy(int dx, int dy)
{
    // The scroll area passes the change in scroll-bar value, which is rows in per-item mode, while
    // the viewport must move by pixels.
    if (verticalScrollMode() == ScrollPerItem)
        dy *= rowHeight();
    QAbstractItemView::scrollContentsBy(dx, dy);
}

void MessageList::paintEvent(QPaintEvent* event)
{
    const int height = rowHeight();
    if (height == 0)
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QStylePainter painter(viewport());
    const QStyle::State state = option.state;
    if (state & QStyle::State_Enabled)
        option.palette.setCurrentColorGroup(QPalette::Normal);
    const int current = currentRow();
    const bool focus = hasFocus() || viewport()->hasFocus();
    const int offset = verticalOffset();
    // Only rows touching the dirty rectangle are painted: rect 0 to 99 with offset 32 and 16-pixel
    // rows gives rows 2 to 8.
    const int first = qMax(0, (event->rect().top() + offset) / height);
    const int last = qMin(count() - 1, (event->rect().bottom() + offset) / height);
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = m_lines->index(row);
        option.rect = visualRect(index);
        // The state is reset for each row so that focus and hover flags do not carry over to the
        // next one.
        option.state = state;
        // The focus frame goes only on the current row, and only while the list or its viewport
        // has focus.
        option.state.setFlag(QStyle::State_HasFocus, focus && row == current);
        option.state.setFlag(QStyle::State_MouseOver, row == m_hoverRow);
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

bool MessageList::event(QEvent* event)
{
    // Before the view lays itself out again for the new font or style.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_rowHeight = 0;
    return QAbstractItemView::event(event);
}

bool MessageList::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        // Hover and mouse-move events both set the hover row, and leaving clears it. Each event
        // still goes on to the base view.
        m_hoverRow = rowAt(static_cast<QHoverEvent*>(event)->position().toPoint());
        break;
    case QEvent::MouseMove:
        m_hoverRow = rowAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        break;
    case QEvent::HoverLeave:
        m_hoverRow = -1;
        break;
    default:
        break;
    }
    return QAbstractItemView::viewportEvent(event);
}
