/*
 * Gives the message list an accessibility interface: a list whose children are per-row interfaces
 * that child() makes on first request and registers in Qt's registry, with m_lines mapping each
 * row to its registry id. childAt and focusChild both go through child(), using the list's indexAt
 * and currentRow. On a model reset, and when this interface is destroyed, forgetLines deletes
 * every registered line interface, so a cached id never outlives the lines it named.
 */
#include "message_list_accessible.h"

#include "message_line_accessible.h"
#include "message_list.h"

#include <QAbstractItemModel>

#include <utility>

MessageListAccessible::MessageListAccessible(MessageList* list)
    : QAccessibleWidget(list, QAccessible::List)
{
    // Rows are only added at the end, so a row names one line until the list is cleared; then the
    // lines' interfaces go. While no tool listens Qt sends no event, hence the model's own signal.
    m_cleared = QObject::connect(list->model(), &QAbstractItemModel::modelReset, list, [this] { forgetLines(); });
}

MessageListAccessible::~MessageListAccessible()
{
    // Disconnecting first keeps the reset lambda, which captures this, from running once the
    // object is gone.
    QObject::disconnect(m_cleared);
    forgetLines();
}

QAccessibleInterface* MessageListAccessible::create(const QString& className, QObject* object)
{
    if (className != QLatin1String(MessageList::staticMetaObject.className()))
        return nullptr;
    auto* list = qobject_cast<MessageList*>(object);
    return list ? new MessageListAccessible(list) : nullptr;
}

MessageList* MessageListAccessible::list() const
{
    return static_cast<MessageList*>(widget());
}

void MessageListAccessible::forgetLines() const
{
    // Each id is deleted through Qt's registry; clearing the hash afterwards keeps child() from
    // looking up ids that no longer resolve.
    for (QAccessible::Id id : std::as_const(m_lines))
        QAccessible::deleteAccessibleInterface(id);
    m_lines.clear();
}

int MessageListAccessible::childCount() const
{
    return list()->count();
}

QAccessibleInterface* MessageListAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    if (const auto known = m_lines.constFind(index); known != m_lines.constEnd()) {
        // A cached id may no longer resolve if Qt has deleted that interface; then a new one is
        // made and its id replaces the old entry.
        if (QAccessibleInterface* line = QAccessible::accessibleInterface(*known))
            return line;
    }
    auto* line = new MessageLineAccessible(list(), index);
    m_lines.insert(index, QAccessible::registerAccessibleInterface(line));
    return line;
}

int MessageListAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    const auto* line = dynamic_cast<const MessageLineAccessible*>(child);
    // Only a still-valid line of this very list counts; any other interface gives -1.
    return line && line->list() == list() && line->isValid() ? line->row() : -1;
}

QAccessibleInterface* MessageListAccessible::childAt(int x, int y) const
{
    const QModelIndex index = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? child(index.row()) : nullptr;
}

QAccessibleInterface* MessageListAccessible::focusChild() const
{
    // With no current row, currentRow() is -1, and child()'s range check turns that into null.
    return child(list()->currentRow());
}
