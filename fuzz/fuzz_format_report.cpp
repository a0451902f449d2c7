// FormatReportNumber over arbitrary doubles: never a crash, always a form the report allows
// (at most six significant digits, no "+", no leading zeros, no trailing zeros), and the value
// read back is the number to six significant digits.
#include "numbers.h"

#include <QRegularExpression>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < sizeof(double) + 1)
        return 0;
    double x;
    std::memcpy(&x, data + 1, sizeof x);
    if (!std::isfinite(x))
        return 0; // the program never holds these
    const QChar sep = (data[0] & 1) ? u',' : u'.';
    const QString text = FormatReportNumber(x, sep);

    static const QRegularExpression fixedPoint(QStringLiteral("^-?(0|[1-9][0-9]*)([.,][0-9]*[1-9])?$"));
    static const QRegularExpression scientific(
            QStringLiteral("^-?[1-9]([.,][0-9]*[1-9])?E-?[1-9][0-9]*$"));
    const bool isFixed = fixedPoint.match(text).hasMatch();
    if (!isFixed && !scientific.match(text).hasMatch())
        std::abort();
    if (text.contains(sep == u',' ? u'.' : u','))
        std::abort();

    QString mantissa = text.section(u'E', 0, 0);
    mantissa.remove(u'-').remove(sep);
    while (mantissa.startsWith(u'0') && mantissa.size() > 1)
        mantissa.remove(0, 1);
    if (mantissa.size() > 6)
        std::abort();

    QString c = text;
    c.replace(sep, u'.');
    const double back = c.toDouble();
    if (x == 0 ? text != QStringLiteral("0") : std::fabs(back - x) > std::fabs(x) * 5.000001e-6 + 1e-323)
        std::abort();
    return 0;
}
