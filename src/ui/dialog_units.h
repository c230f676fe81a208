#pragma once

#include <QRect>

// Maps dialog-template units to pixels with the base units of the template's font: baseX pixels
// per 4 horizontal units, baseY pixels per 8 vertical units. Each edge is mapped on its own and
// rounded to the nearest pixel (halves away from zero), so adjacent controls stay adjacent.
class DialogUnits {
public:
    constexpr DialogUnits(int baseX, int baseY) : m_baseX(baseX), m_baseY(baseY) {}

    int x(int units) const;
    int y(int units) const;
    QRect rect(int x, int y, int width, int height) const;  // template rectangle to pixels
    QSize size(int width, int height) const;

private:
    int m_baseX;
    int m_baseY;
};

// MS Sans Serif 8 at 96 dpi: 6 x 13 pixels per 4 x 8 units (main dialog 102, About box 100).
inline constexpr DialogUnits kSansSerif8Units{6, 13};
// The "System" font of the two list dialogs: its cell of 8 x 16 pixels per 4 x 8 units.
inline constexpr DialogUnits kSystemFontUnits{8, 16};
