#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QMetaObject>

class MessageList;

// The message list as accessibility tools read it: a list (role List) with one child per line
// (role ListItem, named by its text), the current line as its focus child, as a list box reads.
// A line's interface is made when a tool first asks for it and kept until the lines are cleared,
// so a line costs nothing here until then.
class MessageListAccessible : public QAccessibleWidget {
public:
    explicit MessageListAccessible(MessageList* list);
    ~MessageListAccessible() override;

    // For QAccessible::installFactory: the interface of a MessageList, null for any other object.
    static QAccessibleInterface* create(const QString& className, QObject* object);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

private:
    MessageList* list() const;
    void forgetLines() const;

    mutable QHash<int, QAccessible::Id> m_lines;  // a line's row to its interface in Qt's registry
    QMetaObject::Connection m_cleared;
};
