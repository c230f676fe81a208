/*
 * Returns, as in-memory BMP file bytes, a 32-bit RGB image of the given size filled with one
 * colour.
 */
#include "bmp_bytes.h"

#include <QBuffer>
#include <QImage>

QByteArray BmpBytes(const QSize& size, QColor fill)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(fill);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}
