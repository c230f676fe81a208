/*
 * Answers accessibility queries for one row of a MessageList by reading that row from the list on
 * every call. Once the list is destroyed, or the row falls outside the list's count, isValid is
 * false and text, rect and state return empty values. A line has no children and no object of its
 * own, and its window comes from the list's interface.
 */
#include "message_line_accessible.h"

#include "message_list.h"

MessageLineAccessible::MessageLineAccessible(MessageList* list, int row)
    : m_list(list)
    , m_row(row)
{
}

bool MessageLineAccessible::isValid() const
{
    return m_list && m_row >= 0 && m_row < m_list->count();
}

QObject* MessageLineAccessible::object() const
{
    return nullptr;  // a line is no object of its own
}

QWindow* MessageLineAccessible::window() const
{
    QAccessibleInterface* list = parent();
    return list ? list->window() : nullptr;
}

QAccessibleInterface* MessageLineAccessible::childAt(int x, int y) const
{
    Q_UNUSED(x);
    Q_UNUSED(y);
    return nullptr;
}

QAccessibleInterface* MessageLineAccessible::parent() const
{
    // Qt builds the list's interface through the factory MessageList installs. A destroyed list
    // leaves the QPointer null, which gives no parent and so no window.
    return m_list ? QAccessible::queryAccessibleInterface(m_list.data()) : nullptr;
}

QAccessibleInterface* MessageLineAccessible::child(int index) const
{
    Q_UNUSED(index);
    return nullptr;
}

int MessageLineAccessible::childCount() const
{
    return 0;
}

int MessageLineAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    Q_UNUSED(child);
    return -1;
}

QString MessageLineAccessible::text(QAccessible::Text t) const
{
    if (t != QAccessible::Name || !isValid())
        return QString();
    return m_list->item(m_row)->text();
}

void MessageLineAccessible::setText(QAccessible::Text t, const QString& text)
{
    // Lines are only ever added by the window.
    Q_UNUSED(t);
    Q_UNUSED(text);
}

QRect MessageLineAccessible::rect() const
{
    if (!isValid())
        return QRect();
    // visualRect is in viewport coordinates, and shifting it by the viewport's screen origin gives
    // screen coordinates. For example, a row at viewport y 40 in a viewport whose origin is at
    // screen y 300 reports y 340.
    QRect rect = m_list->visualRect(m_list->model()->index(m_row, 0));
    rect.translate(m_list->viewport()->mapToGlobal(QPoint(0, 0)));
    return rect;
}

QAccessible::Role MessageLineAccessible::role() const
{
    return QAccessible::ListItem;
}

QAccessible::State MessageLineAccessible::state() const
{
    QAccessible::State state;
    if (!isValid())
        return state;
    // The current line carries the list's focus rectangle; nothing is ever selected.
    state.focusable = true;
    state.focused = m_list->currentRow() == m_row;
    const QRect list(m_list->mapToGlobal(QPoint(0, 0)), m_list->size());
    // A line counts as invisible only when its screen rectangle misses the list widget's rectangle
    // entirely; a partly shown line stays visible.
    state.invisible = !list.intersects(rect());
    return state;
}
