#pragma once

#include <QAccessible>
#include <QPointer>

class MessageList;

// One line of the message list as accessibility tools read it: role ListItem, named by its text,
// focused while it is the current line, invisible while it is scrolled out of sight. It reads the
// line from the list each time, so it holds nothing but its row.
class MessageLineAccessible : public QAccessibleInterface {
public:
    MessageLineAccessible(MessageList* list, int row);

    MessageList* list() const { return m_list; }
    int row() const { return m_row; }

    bool isValid() const override;
    QObject* object() const override;
    QWindow* window() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString& text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;

private:
    QPointer<MessageList> m_list;
    int m_row;
};
