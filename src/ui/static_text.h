#pragma once

#include <QBrush>
#include <QString>
#include <QWidget>

class QPainter;

// A static text control: a line or block of text that the dialog names by its control ID.
// The mouse passes through it to the control or the dialog beneath (the dialog is dragged by
// its surface).
// Subclasses choose their colours in CtlColor, as the dialog's colour query would.
class StaticText : public QWidget {
    Q_OBJECT
public:
    explicit StaticText(QWidget* parent = nullptr, const QString& text = QString());

    QString text() const { return m_text; }
    // The window text; subclasses may add to what a new text does.
    virtual void setText(const QString& text);

    // Qt::AlignLeft (default, word-wrapped), Qt::AlignHCenter (centred); with Qt::AlignVCenter one
    // centred line.
    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return m_alignment; }

    QSize sizeHint() const override;

protected:
    // Sets the pen for the text and returns the background brush (Qt::NoBrush: none painted).
    virtual QBrush CtlColor(QPainter& dc);
    void paintEvent(QPaintEvent* event) override;
    int textFlags() const;

private:
    QString m_text;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignTop;
};
