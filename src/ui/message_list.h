#pragma once

#include <QAbstractItemView>
#include <QString>
#include <QStringList>

#include <utility>

// The window's message list: lines of text that are only ever added, until the list is cleared.
// Every line is one line of text in the list's font, so every row has one height: a row's place is
// plain arithmetic, and a line costs the same to add however many lines are already there. The
// rows look as a list box's would (the item delegate draws them, the current row with its focus
// rectangle); they scroll up and down only, a line too long is cut at the edge, and nothing is
// ever selected. Accessibility tools read it as a list box (MessageListAccessible), and are told of
// a new line and of the current one as a list box tells them.
class MessageList : public QAbstractItemView {
    Q_OBJECT
public:
    // One line as item() hands it out; it stays valid until the list is cleared.
    class Line {
    public:
        Line(QString text, int row) : m_text(std::move(text)), m_row(row) {}
        const QString& text() const { return m_text; }
        int row() const { return m_row; }

    private:
        QString m_text;
        int m_row;
    };

    explicit MessageList(QWidget* parent = nullptr);
    ~MessageList() override;

    // Lines are added at the end; the model's rowsInserted comes when item() already has them.
    void addItem(const QString& text);
    void addItems(const QStringList& texts);
    int count() const;
    const Line* item(int row) const;  // null when there is no such row
    void clear();

    int currentRow() const;  // -1: none
    void setCurrentRow(int row);
    void scrollToItem(const Line* line, ScrollHint hint = EnsureVisible);

    // The height of every row in pixels; 0 while the list is empty.
    int rowHeight() const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

public slots:
    void reset() override;

protected slots:
    void rowsInserted(const QModelIndex& parent, int first, int last) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void verticalScrollbarValueChanged(int value) override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    class Lines;

    int rowAt(const QPoint& point) const;  // -1: no row there
    void updateScrollBars();

    Lines* m_lines;              // the model, owned as a child
    mutable int m_rowHeight = 0;  // 0: not measured since the font, the style or the lines changed
    int m_hoverRow = -1;         // the row under the pointer, drawn as the delegate draws a hovered one
};
