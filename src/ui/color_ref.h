#pragma once

#include <QColor>

#include <cstdint>

// Colours as the window side states them: 0x00BBGGRR (red in the low byte).
using COLORREF = uint32_t;

inline QColor FromColorRef(COLORREF colorRef)
{
    return QColor(int(colorRef & 0xFF), int((colorRef >> 8) & 0xFF), int((colorRef >> 16) & 0xFF));
}

inline COLORREF ToColorRef(const QColor& color)
{
    return COLORREF(color.red()) | (COLORREF(color.green()) << 8) | (COLORREF(color.blue()) << 16);
}
