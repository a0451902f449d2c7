#include "Zoom.h"

#include "numbers.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

double ZoomFactor(int level)
{
    // 10 + 7 |L| is an exact integer in a double, so one division gives the nearest double.
    const double steps = 10.0 + 7.0 * std::abs(double(level));
    return level >= 0 ? steps / 10.0 : 10.0 / steps;
}

int ZoomedSide(int side, double factor)
{
    // A 64-bit mantissa holds the product exactly for sides below 2048; for larger sides fma
    // gives the product's rounding error exactly, which decides an apparent tie.
    const long double product = static_cast<long double>(side) * factor;
    long double rounded = std::nearbyint(product);
    const long double below = std::floor(product);
    if (product - below == 0.5L) {
        const long double error
            = std::fma(static_cast<long double>(side), static_cast<long double>(factor), -product);
        if (error > 0)
            rounded = below + 1;
        else if (error < 0)
            rounded = below;
    }
    return static_cast<int>(std::clamp(rounded, 0.0L, static_cast<long double>(QWIDGETSIZE_MAX)));
}

// A side shown at a level's factor: never thinner than one point while it has pixels.
int ShownSide(int side, int level)
{
    return side > 0 ? std::max(ZoomedSide(side, ZoomFactor(level)), 1) : 0;
}

int FitLevel(const QSize &picture, const QSize &view)
{
    if (picture.isEmpty() || view.isEmpty())
        return 0;
    const auto fits = [&](int level) {
        return ShownSide(picture.width(), level) <= view.width()
            && ShownSide(picture.height(), level) <= view.height();
    };
    // From the nearest level the factors give, then step by step to the exact one.
    const double ratio = std::min(double(view.width()) / picture.width(),
                                  double(view.height()) / picture.height());
    const double estimate = ratio >= 1 ? (ratio - 1) / 0.7 : -(1 / ratio - 1) / 0.7;
    int level = int(std::clamp(std::floor(estimate), -1e8, 1e8));
    // Every side is one point far enough down, and the view holds one point.
    while (!fits(level))
        --level;
    while (fits(level + 1))
        ++level;
    return level;
}

// A zoom factor in per cent, to three figures (whole from 100 % up).
QString ZoomText(double factor)
{
    const double percent = factor * 100;
    const int decimals = percent >= 100 ? 0 : percent >= 10 ? 1 : percent >= 1 ? 2 : 3;
    const double scale = std::pow(10.0, decimals);
    return FormatReportNumber(std::round(percent * scale) / scale, DecimalSeparator())
        + QStringLiteral(" %");
}
