/*
 * Paints a plain text widget. paintEvent asks the virtual CtlColor for the pen and background
 * brush, fills only when a brush comes back, and draws the text with flags from textFlags. setText
 * and setAlignment request a repaint; setText skips it when the text is unchanged.
 */
#include "static_text.h"

#include <QPainter>

StaticText::StaticText(QWidget* parent, const QString& text)
    : QWidget(parent)
    , m_text(text)
{
    // A plain static takes no mouse input: the pointer acts on whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StaticText::setText(const QString& text)
{
    if (m_text == text)
        return;
    m_text = text;
    update();
}

void StaticText::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

QSize StaticText::sizeHint() const
{
    return fontMetrics().size(Qt::TextHideMnemonic, m_text);
}

QBrush StaticText::CtlColor(QPainter& dc)
{
    dc.setPen(palette().color(QPalette::WindowText));
    return palette().window();
}

int StaticText::textFlags() const
{
    // Only the horizontal bits are passed on. AlignVCenter gives one centred line; otherwise the
    // text is top-aligned and word-wrapped. Ampersands are hidden.
    int flags = Qt::TextHideMnemonic | int(m_alignment & Qt::AlignHorizontal_Mask);
    if (m_alignment & Qt::AlignVCenter)
        flags |= Qt::AlignVCenter | Qt::TextSingleLine;
    else
        flags |= Qt::AlignTop | Qt::TextWordWrap;
    return flags;
}

void StaticText::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    const QBrush background = CtlColor(dc);
    if (background.style() != Qt::NoBrush)
        dc.fillRect(rect(), background);
    dc.drawText(rect(), textFlags(), m_text);
}
