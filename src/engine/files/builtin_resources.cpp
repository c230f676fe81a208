/*
 * Finds compiled-in resources by id under ":/rcdata/" and decodes the UTF-16 text ones into
 * QString. It also supplies the default ISP password set by the build, which the #error requires.
 */
#include "builtin_resources.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>

#ifndef KV_DEFAULT_ISP_PASSWORD
#error "KV_DEFAULT_ISP_PASSWORD comes from the build"
#endif

namespace {

constexpr qsizetype kTextBufferBytes = 520;

}  // namespace

QString RcDataPath(int id)
{
    return QStringLiteral(":/rcdata/%1").arg(id);
}

std::optional<QByteArray> FindRcData(int id)
{
    QFile file(RcDataPath(id));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QString RcDataTextFromBytes(const QByteArray& bytes)
{
    // The last two bytes of the buffer stay 0: the terminator.
    uint8_t buffer[kTextBufferBytes] = {};
    // At most 518 bytes are copied: 259 units and a zero terminator.
    const qsizetype copied = std::min<qsizetype>(bytes.size(), kTextBufferBytes - 2);
    if (copied > 0)
        std::memcpy(buffer, bytes.constData(), static_cast<size_t>(copied));
    QString text;
    // Example: bytes 33 00 31 00 give "31". A lone last byte is read with a high byte of 0 from
    // the zeroed buffer.
    for (qsizetype i = 0; i + 1 < kTextBufferBytes; i += 2) {
        const char16_t unit = qFromLittleEndian<char16_t>(buffer + i);
        if (unit == 0)
            break;
        text += QChar(unit);
    }
    return text;
}

QString RcDataText(int id)
{
    const std::optional<QByteArray> bytes = FindRcData(id);
    return bytes ? RcDataTextFromBytes(*bytes) : QString();
}

QString DefaultIspPassword()
{
    return QStringLiteral(KV_DEFAULT_ISP_PASSWORD);
}
