/*
 * Paints a label's text itself, in colours taken from the application palette at construction,
 * turning its DT_ format flags into Qt alignment and wrapping flags.
 */
#include "label_ex.h"

#include <QApplication>
#include <QPainter>

namespace {

// Centre wins over right, else left. Vertical placement applies only to single-line text;
// multi-line text sits at the top and wraps only with DT_WORDBREAK. The default DT_VCENTER |
// DT_SINGLELINE gives left, vertically centred, one line.
int qtTextFlags(unsigned format)
{
    int flags = Qt::TextHideMnemonic;
    flags |= (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    if (format & DT_SINGLELINE) {
        flags |= Qt::TextSingleLine;
        flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : (format & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
    } else {
        flags |= Qt::AlignTop;
        if (format & DT_WORDBREAK)
            flags |= Qt::TextWordWrap;
    }
    return flags;
}

}  // namespace

CLabelEx::CLabelEx(QWidget* parent, const QString& text)
    : StaticText(parent, text)
    , m_crBk(ToColorRef(QApplication::palette().color(QPalette::Button)))
    , m_crText(ToColorRef(QApplication::palette().color(QPalette::WindowText)))
    , m_nFormat(DT_VCENTER | DT_SINGLELINE)
{
}

CLabelEx::~CLabelEx() = default;

void CLabelEx::SetText(const QString& text)
{
    m_strText = text;
    if (QWidget* parent = parentWidget())
        parent->repaint();
}

void CLabelEx::SetTransparent(bool transparent)
{
    m_bTransparent = transparent;
}

void CLabelEx::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    // The window text copied here stays in m_strText, so later changes to the window text show
    // only after SetText empties it again.
    if (m_strText.isEmpty())
        m_strText = text();
    const QRect client = rect();
    if (!m_bTransparent)
        dc.fillRect(client, FromColorRef(m_crBk));
    // The label draws in the painter's default font, not the font it was given.
    dc.setFont(QApplication::font());
    dc.setPen(FromColorRef(m_crText));
    dc.drawText(client, qtTextFlags(m_nFormat), m_strText);
}
