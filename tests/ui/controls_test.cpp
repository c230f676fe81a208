// The static controls, the bitmap button and the dialog-unit mapping.
#include "bitmap_button.h"
#include "color_static.h"
#include "dialog_units.h"
#include "label_ex.h"
#include "transparent_static.h"

#include <QEnterEvent>
#include <QPaintEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The background colour that every grab is compared against. hasInk counts any pixel that differs
// from it as drawn.
const QColor kGreen(0, 160, 0);

// A visible parent with a plain green background, standing in for the skin.
struct GreenParent {
    QWidget widget;
    GreenParent()
    {
        widget.resize(200, 60);
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Window, kGreen);
        widget.setPalette(palette);
        // Auto-fill makes the palette's Window colour paint the parent on each paint. That green
        // is what the transparent controls are expected to let through.
        widget.setAutoFillBackground(true);
    }
    void show()
    {
        widget.show();
        // A widget grabbed before it is exposed may not show its final paint. EXPECT rather than
        // ASSERT lets the test go on and fail later, where it is clearer why.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
};

// Counts paint events of a widget and the rectangles they covered.
class PaintSpy : public QObject {
public:
    explicit PaintSpy(QWidget* target) { target->installEventFilter(this); }
    int count = 0;
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
            // Regions from all paint events are merged, so one check can cover several partial
            // repaints.
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        // Returning false passes the paint on to the widget, so the spy only watches and never
        // stops drawing.
        return false;
    }
};

// QRect's right() and bottom() are inclusive, hence the <= bounds. The scan stops at the first
// pixel that differs from the background. A rect with no pixels returns false.
bool hasInk(const QImage& image, const QRect& area, const QColor& background)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y) != background)
                return true;
        }
    }
    return false;
}

}  // namespace

TEST(DialogUnits, MapsEachEdgeWithRounding)
{
    struct Case {
        int x, y, w, h;
        QRect expected;
    };
    // MS Sans Serif 8: 6 x 13 pixels per 4 x 8 units; halves round away from zero.
    const Case cases[] = {
        {0, 0, 400, 251, QRect(0, 0, 600, 408)},
        {20, 140, 359, 97, QRect(30, 228, 539, 157)},   // message list
        {18, 119, 362, 14, QRect(27, 193, 543, 23)},   // progress bar
        {5, 4, 368, 13, QRect(8, 7, 552, 21)},         // title
        {150, 0, 90, 36, QRect(225, 0, 135, 59)},      // Load File
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.w << "," << c.h);
        // Each edge is mapped on its own and the size is taken as the difference. For the message
        // list: x 20 → 30. Right edge 379 → 568.5 → 569, so width 539. Top 140 → 227.5 → 228.
        // Bottom 237 → 385.125 → 385, so height 157 rather than 97 × 13 / 8 rounded to 158.
        EXPECT_EQ(kSansSerif8Units.rect(c.x, c.y, c.w, c.h), c.expected);
    }
    // With the system font units, both axes come out at exactly twice the unit count here.
    EXPECT_EQ(kSystemFontUnits.size(206, 113), QSize(412, 226));
}

TEST(TransparentStatic, ShorterTextRepaintsTheParentBehindIt)
{
    GreenParent parent;
    // Wide glyphs let the long text reach the tail rectangle that the short text must leave empty.
    CTransparentStatic label(&parent.widget, QStringLiteral("WWWWWWWWWWWWWWWW"));
    label.setGeometry(10, 10, 180, 30);
    label.SetTextColor(0x000000);
    parent.show();
    const QRect tail(120, 10, 70, 30);  // where only the long text reaches
    // This must hold first: without ink in the tail, the later check for an empty tail would pass
    // trivially.
    ASSERT_TRUE(hasInk(parent.widget.grab().toImage(), tail, kGreen));

    // The spy is installed after the parent is shown, so it counts only paints caused by setText.
    PaintSpy parentPaints(&parent.widget);
    label.setText(QStringLiteral("W"));
    // The parent has repainted the label's place before setText returns.
    EXPECT_GE(parentPaints.count, 1);
    // The label's geometry is in parent coordinates, which is the same space as the parent's paint
    // regions.
    EXPECT_TRUE(parentPaints.painted.contains(label.geometry()));
    EXPECT_FALSE(hasInk(parent.widget.grab().toImage(), tail, kGreen));
    EXPECT_EQ(label.text(), QStringLiteral("W"));

    // A colour alone waits for the next paint.
    PaintSpy labelPaints(&label);
    label.SetTextColor(0xFFFFFF);
    // The count is read straight after the call, with no event loop run in between, so it shows
    // that SetTextColor paints nothing inside the call.
    EXPECT_EQ(labelPaints.count, 0);
    EXPECT_EQ(label.m_crText, 0xFFFFFFu);
}

TEST(ColorStatic, TextColourRepaintsAtOnceOnItsBackground)
{
    GreenParent parent;
    CColorStatic status(&parent.widget, QStringLiteral("Chip Erasing"));
    status.setGeometry(0, 0, 120, 30);
    parent.show();
    // The spy is installed after showing, so only the colour change is counted.
    PaintSpy paints(&status);
    // Read as a COLORREF, the low byte is red. 0xC00000 is therefore blue 0xC0, the exact colour
    // searched for below.
    status.SetTextColor(0xC00000);
    EXPECT_EQ(paints.count, 1);
    const QImage image = status.grab().toImage();
    EXPECT_EQ(image.pixelColor(1, 1), FromColorRef(status.m_crBk));  // solid background, not the parent's
    bool blueInk = false;
    // Antialiased edges give mixed pixels, so the test only needs one pixel with exactly the text
    // colour. The scan stops when it finds one.
    for (int y = 0; y < image.height() && !blueInk; ++y)
        for (int x = 0; x < image.width() && !blueInk; ++x)
            blueInk = image.pixelColor(x, y) == QColor(0, 0, 0xC0);
    EXPECT_TRUE(blueInk);
}

TEST(LabelEx, DrawsItsOwnTextOrTheWindowText)
{
    GreenParent parent;
    CLabelEx label(&parent.widget, QStringLiteral("window text"));
    label.setGeometry(0, 0, 150, 30);
    // In COLORREF byte order the low byte is red, so 0x0000FF is the QColor(255, 0, 0) checked
    // below.
    label.m_crBk = 0x0000FF;  // red
    parent.show();
    QImage image = parent.widget.grab().toImage();
    EXPECT_EQ(image.pixelColor(1, 1), QColor(255, 0, 0));  // not transparent: filled
    EXPECT_EQ(label.m_strText, QStringLiteral("window text"));

    label.SetText(QStringLiteral("Version 2.1.0.3"));
    EXPECT_EQ(label.m_strText, QStringLiteral("Version 2.1.0.3"));
    // Qt's setText changes only the window text. Once SetText has been called, the label keeps
    // m_strText, and a repaint leaves it as it was.
    label.setText(QStringLiteral("other window text"));
    label.repaint();
    EXPECT_EQ(label.m_strText, QStringLiteral("Version 2.1.0.3"));

    label.SetTransparent(true);
    label.repaint();
    image = parent.widget.grab().toImage();
    // With transparency on, pixel (1, 1) shows the parent's green instead of the red fill.
    EXPECT_EQ(image.pixelColor(1, 1), kGreen);
}

TEST(BitmapButton, KeyColourShowsTheWindowBehindInBothStates)
{
    GreenParent parent;
    BitmapButton button(&parent.widget);
    button.move(20, 10);

    // Builds a 4×2 face filled with the magenta key colour. Only pixels (1,0) and (2,1) are not
    // key, so the corners show whether keying works.
    auto face = [](QRgb left, QRgb right) {
        auto image = std::make_unique<QImage>(4, 2, QImage::Format_RGB32);
        image->fill(qRgb(255, 0, 255));
        image->setPixel(1, 0, left);
        image->setPixel(2, 1, right);
        return image;
    };
    auto hover = face(qRgb(255, 0, 0), qRgb(255, 0, 0));
    auto normal = face(qRgb(0, 0, 255), qRgb(0, 0, 255));
    const QImage* normalBits = normal.get();
    // Magenta has equal red and blue, so 0xFF00FF is the same colour whether it is read as
    // COLORREF or as RGB.
    button.setBitmaps(std::move(hover), 0xFF00FF, std::move(normal), 0xFF00FF);
    ASSERT_TRUE(button.hasBitmaps());
    button.sizeToContent();
    EXPECT_EQ(button.geometry(), QRect(20, 10, 4, 2));  // the bitmap's size, the place kept
    // The pointer taken before the move still reads the 4-pixel-wide image, which shows the button
    // kept that object.
    EXPECT_EQ(normalBits->width(), 4);                    // the button holds the bitmap it was given
    parent.show();

    QImage image = parent.widget.grab().toImage();
    // Parent (20,10) is bitmap pixel (0,0), a key pixel, so green shows. (21,10) and (22,11) are
    // the two blue pixels. (23,11) is key again.
    EXPECT_EQ(image.pixelColor(20, 10), kGreen);
    EXPECT_EQ(image.pixelColor(21, 10), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(22, 11), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(23, 11), kGreen);

    // Local position (1,1) in the button; (21,11) is the same point in the parent.
    QEnterEvent enter(QPointF(1, 1), QPointF(21, 11), button.mapToGlobal(QPointF(1, 1)));
    QCoreApplication::sendEvent(&button, &enter);
    ASSERT_TRUE(button.isPointerOver());
    image = parent.widget.grab().toImage();
    EXPECT_EQ(image.pixelColor(20, 10), kGreen);
    // Hover draws the red face, while the key pixel at (20,10) stays green.
    EXPECT_EQ(image.pixelColor(21, 10), QColor(255, 0, 0));

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.isPointerOver());
}

TEST(BitmapButton, NullHoverBitmapLeavesOnlyTheCaption)
{
    BitmapButton button(nullptr, QStringLiteral("Start"));
    button.resize(128, 35);
    auto normal = std::make_unique<QImage>(10, 10, QImage::Format_RGB32);
    // A null hover bitmap leaves hasBitmaps false even though a normal bitmap was given.
    button.setBitmaps(nullptr, 0xFF00FF, std::move(normal), 0xFF00FF);
    EXPECT_FALSE(button.hasBitmaps());
    button.sizeToContent();
    // With no bitmaps, sizeToContent keeps the size that was set.
    EXPECT_EQ(button.size(), QSize(128, 35));
    EXPECT_TRUE(button.setCaptionColor(BitmapButton::ColorFgOut, 0xFFFFFF, true));
    // ColorFgOut is accepted, while index 6 is rejected with false.
    EXPECT_FALSE(button.setCaptionColor(6, 0xFFFFFF, true));
}
