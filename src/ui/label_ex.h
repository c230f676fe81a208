#pragma once

#include "color_ref.h"
#include "static_text.h"

// A static that paints its own text, optionally without a background. The text set by SetText
// wins over the window text; an empty one falls back to the window text at the next paint.
class CLabelEx : public StaticText {
    Q_OBJECT
public:
    explicit CLabelEx(QWidget* parent = nullptr, const QString& text = QString());
    ~CLabelEx() override;

    void SetText(const QString& text);  // repaints the parent at once
    void SetTransparent(bool transparent);  // no repaint

    bool m_bTransparent = false;
    COLORREF m_crBk;       // button-face colour at construction
    COLORREF m_crText;     // window-text colour at construction
    unsigned m_nFormat;    // DT_ text-format flags
    QString m_strText;

protected:
    void paintEvent(QPaintEvent* event) override;  // OnPaint
};

// Text-format flags of m_nFormat.
inline constexpr unsigned DT_CENTER = 0x01;
inline constexpr unsigned DT_RIGHT = 0x02;
inline constexpr unsigned DT_VCENTER = 0x04;
inline constexpr unsigned DT_BOTTOM = 0x08;
inline constexpr unsigned DT_WORDBREAK = 0x10;
inline constexpr unsigned DT_SINGLELINE = 0x20;
