#pragma once

#include "color_ref.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPushButton>

#include <memory>

// A push button that shows one bitmap while the pointer is over it and another otherwise, with
// the pixels of a key colour left out so that the window behind shows through, and its caption
// drawn over the bitmap in colours of its own. The button owns the bitmaps it is given.
class BitmapButton : public QPushButton {
    Q_OBJECT
public:
    // Caption placement: beside the image, below it, left of it, or over it.
    enum Align { AlignHorizontal = 0, AlignVertical = 1, AlignHorizontalRight = 2, AlignOverlap = 3 };
    // Colour slots: background and caption while the pointer is over the button (or it is
    // pressed), otherwise, and while it has the focus.
    enum ColorSlot { ColorBkIn = 0, ColorFgIn = 1, ColorBkOut = 2, ColorFgOut = 3, ColorBkFocus = 4, ColorFgFocus = 5 };

    explicit BitmapButton(QWidget* parent = nullptr, const QString& text = QString());
    ~BitmapButton() override;

    // Icon shown beside the caption; `out` (optional) while the pointer is elsewhere.
    void setIcons(const QIcon& in, const QIcon& out = QIcon());
    // Takes both bitmaps. A null `in` leaves the button without bitmaps (and drops `out`); a null
    // `out` shows `in` in both states.
    void setBitmaps(std::unique_ptr<QImage> in, COLORREF inKey, std::unique_ptr<QImage> out, COLORREF outKey);
    bool hasBitmaps() const { return bool(m_bitmapIn); }
    void setCaptionAlignment(Align align, bool repaint);
    // Takes the size of the bitmap; the position stays. Without bitmaps nothing changes.
    void sizeToContent();
    // false for a slot outside 0..5.
    bool setCaptionColor(int slot, COLORREF color, bool repaint);

    bool isPointerOver() const { return m_pointerOver; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    static QPixmap maskOut(const QImage& image, COLORREF key);

    std::unique_ptr<QImage> m_bitmapIn;
    std::unique_ptr<QImage> m_bitmapOut;
    QPixmap m_faceIn;   // the bitmaps with their key colour made transparent
    QPixmap m_faceOut;
    QIcon m_iconIn;
    QIcon m_iconOut;
    Align m_align = AlignHorizontal;
    QColor m_colors[6];
    bool m_colorSet[6] = {};
    bool m_pointerOver = false;
};
