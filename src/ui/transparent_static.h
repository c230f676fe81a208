#pragma once

#include "color_ref.h"
#include "static_text.h"

// A static whose background is whatever its parent paints behind it (the skin), with a text
// colour of its own. A new text repaints the parent behind it at once, so no trace of a longer
// old text remains.
class CTransparentStatic : public StaticText {
    Q_OBJECT
public:
    explicit CTransparentStatic(QWidget* parent = nullptr, const QString& text = QString());
    ~CTransparentStatic() override;

    void setText(const QString& text) override;  // OnSetText
    void SetTextColor(COLORREF color);            // no repaint

    COLORREF m_crText = 0;

protected:
    QBrush CtlColor(QPainter& dc) override;
};
