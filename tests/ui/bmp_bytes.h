#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>

// A BMP file of one colour, as a skin's bitmaps are.
QByteArray BmpBytes(const QSize& size, QColor fill);
