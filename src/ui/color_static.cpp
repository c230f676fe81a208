/*
 * Stores a text colour and a solid background brush taken from the button face. CtlColor sets the
 * pen to that text colour and returns the brush.
 */
#include "color_static.h"

#include <QApplication>
#include <QPainter>

CColorStatic::CColorStatic(QWidget* parent, const QString& text)
    : StaticText(parent, text)
    , m_crBk(ToColorRef(QApplication::palette().color(QPalette::Button)))
{
    m_brBk = QBrush(FromColorRef(m_crBk));
}

CColorStatic::~CColorStatic() = default;

void CColorStatic::SetTextColor(COLORREF color)
{
    m_crText = color;
    repaint();
}

QBrush CColorStatic::CtlColor(QPainter& dc)
{
    dc.setPen(FromColorRef(m_crText));
    return m_brBk;
}
