/*
 * Converts dialog-template units to pixels with integer arithmetic that rounds halves away from
 * zero; rect maps both edges of each side, so a width is the difference of two rounded edges.
 */
#include "dialog_units.h"

namespace {

// Computes value*numerator/denominator doubled and offset by the denominator: 1*6/4 gives (12+4)/8
// = 2, and -1*6/4 gives -2.
int mulDiv(int value, int numerator, int denominator)
{
    const long long product = static_cast<long long>(value) * numerator * 2;
    const long long twice = product >= 0 ? product + denominator : product - denominator;
    return static_cast<int>(twice / (2LL * denominator));
}

}  // namespace

int DialogUnits::x(int units) const
{
    return mulDiv(units, m_baseX, 4);
}

int DialogUnits::y(int units) const
{
    return mulDiv(units, m_baseY, 8);
}

QRect DialogUnits::rect(int left, int top, int width, int height) const
{
    const int l = x(left);
    const int t = y(top);
    return QRect(l, t, x(left + width) - l, y(top + height) - t);
}

QSize DialogUnits::size(int width, int height) const
{
    return QSize(x(width), y(height));
}
