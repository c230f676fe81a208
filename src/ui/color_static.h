#pragma once

#include "color_ref.h"
#include "static_text.h"

#include <QBrush>

// A static with its text in a colour of its own on a solid background.
class CColorStatic : public StaticText {
    Q_OBJECT
public:
    explicit CColorStatic(QWidget* parent = nullptr, const QString& text = QString());
    ~CColorStatic() override;

    void SetTextColor(COLORREF color);  // repaints the control at once

    QBrush m_brBk;
    COLORREF m_crBk;  // button-face colour at construction; no setter
    COLORREF m_crText = 0;

protected:
    QBrush CtlColor(QPainter& dc) override;
};
