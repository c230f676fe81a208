/*
 * A StaticText that paints no background and draws in its own colour; setText also repaints the
 * parent's area beneath it at once.
 */
#include "transparent_static.h"

#include <QPainter>

CTransparentStatic::CTransparentStatic(QWidget* parent, const QString& text)
    : StaticText(parent, text)
{
}

CTransparentStatic::~CTransparentStatic() = default;

void CTransparentStatic::setText(const QString& text)
{
    StaticText::setText(text);
    if (QWidget* parent = parentWidget())
        parent->repaint(geometry());
}

void CTransparentStatic::SetTextColor(COLORREF color)
{
    m_crText = color;
}

QBrush CTransparentStatic::CtlColor(QPainter& dc)
{
    dc.setPen(FromColorRef(m_crText));
    return QBrush(Qt::NoBrush);
}
