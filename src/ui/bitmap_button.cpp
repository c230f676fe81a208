/*
 * Paints a push button in one of two ways. With bitmaps it shows a key-masked face chosen by hover
 * or press state; without them it draws a styled bevel with an optional icon placed by the caption
 * alignment. The caption is then drawn in a per-state colour. Faces are made transparent once, in
 * setBitmaps, so painting only picks a ready pixmap; enterEvent and leaveEvent feed the same
 * in-or-out choice.
 */
#include "bitmap_button.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {

constexpr int kIconGap = 4;

}  // namespace

BitmapButton::BitmapButton(QWidget* parent, const QString& text)
    : QPushButton(text, parent)
{
    // WA_Hover makes the widget repaint when the pointer enters or leaves it.
    setAttribute(Qt::WA_Hover);
}

BitmapButton::~BitmapButton() = default;

void BitmapButton::setIcons(const QIcon& in, const QIcon& out)
{
    m_iconIn = in;
    m_iconOut = out;
    update();
}

QPixmap BitmapButton::maskOut(const QImage& image, COLORREF key)
{
    QImage face = image.convertToFormat(QImage::Format_ARGB32);
    // COLORREF keeps red in the low byte, so a key of 0x00FF0000 is pure blue.
    const QRgb keyRgb = qRgb(int(key & 0xFF), int((key >> 8) & 0xFF), int((key >> 16) & 0xFF));
    for (int y = 0; y < face.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(face.scanLine(y));
        for (int x = 0; x < face.width(); ++x) {
            // Alpha is ignored in the comparison; a matching pixel becomes fully transparent (0).
            if ((line[x] & 0x00FFFFFF) == (keyRgb & 0x00FFFFFF))
                line[x] = 0;
        }
    }
    return QPixmap::fromImage(face);
}

void BitmapButton::setBitmaps(std::unique_ptr<QImage> in, COLORREF inKey, std::unique_ptr<QImage> out,
                              COLORREF outKey)
{
    m_bitmapIn.reset();
    m_bitmapOut.reset();
    m_faceIn = QPixmap();
    m_faceOut = QPixmap();
    if (in && !in->isNull()) {
        m_faceIn = maskOut(*in, inKey);
        // Without a usable out bitmap the out face shares the in face, so both states look alike.
        m_faceOut = (out && !out->isNull()) ? maskOut(*out, outKey) : m_faceIn;
        m_bitmapIn = std::move(in);
        m_bitmapOut = std::move(out);
    }
    update();
}

void BitmapButton::setCaptionAlignment(Align align, bool repaint)
{
    m_align = align;
    if (repaint)
        update();
}

void BitmapButton::sizeToContent()
{
    if (m_bitmapIn)
        resize(m_bitmapIn->size());
}

bool BitmapButton::setCaptionColor(int slot, COLORREF color, bool repaint)
{
    if (slot < 0 || slot > 5)
        return false;
    m_colors[slot] = FromColorRef(color);
    // Once a slot is marked as set, paintEvent uses its colour instead of the palette's button
    // text.
    m_colorSet[slot] = true;
    if (repaint)
        update();
    return true;
}

QSize BitmapButton::sizeHint() const
{
    if (m_bitmapIn)
        return m_bitmapIn->size();
    return QPushButton::sizeHint();
}

void BitmapButton::enterEvent(QEnterEvent* event)
{
    m_pointerOver = true;
    update();
    QPushButton::enterEvent(event);
}

void BitmapButton::leaveEvent(QEvent* event)
{
    m_pointerOver = false;
    update();
    QPushButton::leaveEvent(event);
}

void BitmapButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    // A press counts as pointer-over, so holding the button down shows the in face.
    const bool in = m_pointerOver || isDown();
    const QRect client = rect();

    QRect imageArea;
    if (m_bitmapIn) {
        const QPixmap& face = in ? m_faceIn : m_faceOut;
        if (!isEnabled())
            painter.setOpacity(0.5);
        // The face is drawn at its own size from the top-left corner, not scaled to the button.
        painter.drawPixmap(0, 0, face);
        painter.setOpacity(1.0);
        imageArea = QRect(QPoint(0, 0), face.size());
    } else {
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text.clear();
        option.icon = QIcon();
        painter.drawControl(QStyle::CE_PushButtonBevel, option);
        const QIcon& icon = (!in && !m_iconOut.isNull()) ? m_iconOut : m_iconIn;
        if (!icon.isNull()) {
            const QSize iconSize(32, 32);
            const QSize actual = icon.actualSize(iconSize);
            imageArea = QRect(QPoint(0, 0), actual);
            // The icon is centred first, then pushed to one edge by twice the gap; AlignOverlap
            // keeps it centred. Example: a 100-wide button at AlignHorizontal puts the icon at x
            // 8.
            imageArea.moveCenter(client.center());
            if (m_align == AlignHorizontal)
                imageArea.moveLeft(client.left() + kIconGap * 2);
            else if (m_align == AlignHorizontalRight)
                imageArea.moveRight(client.right() - kIconGap * 2);
            else if (m_align == AlignVertical)
                imageArea.moveTop(client.top() + kIconGap);
            icon.paint(&painter, imageArea, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        }
    }

    if (text().isEmpty())
        return;
    QRect captionArea = client;
    // The caption gets the space beside or below the image. AlignOverlap, or no image at all,
    // leaves it the whole client area.
    if (!imageArea.isNull() && m_align != AlignOverlap) {
        if (m_align == AlignHorizontal)
            captionArea.setLeft(imageArea.right() + kIconGap);
        else if (m_align == AlignHorizontalRight)
            captionArea.setRight(imageArea.left() - kIconGap);
        else
            captionArea.setTop(imageArea.bottom() + kIconGap);
    }
    const int slot = in ? ColorFgIn : ColorFgOut;
    QColor color = m_colorSet[slot] ? m_colors[slot] : palette().color(QPalette::ButtonText);
    if (!isEnabled())
        color = palette().color(QPalette::Disabled, QPalette::ButtonText);
    painter.setPen(color);
    painter.drawText(captionArea, Qt::AlignCenter | Qt::TextShowMnemonic, text());
}
