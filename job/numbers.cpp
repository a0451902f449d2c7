#include "numbers.h"

#include "failure.h"

#include <QLocale>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>

namespace {

// A double's exact decimal expansion never has more than 767 significant digits, so keeping
// 800 and remembering whether anything non-zero was dropped rounds exactly as the full text.
constexpr qsizetype KeptDigits = 800;
// Past these decimal exponents of the leading digit a value is certainly infinite or zero.
constexpr std::int64_t SurelyOverflows = 310;
constexpr std::int64_t SurelyUnderflows = -330;

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Names the text, cut short so a pasted page does not fill the message box.
[[noreturn]] void NotANumber(const QString &text)
{
    constexpr qsizetype Shown = 60;
    const QString shown = text.size() > Shown ? text.first(Shown) + QStringLiteral("...") : text;
    throw ConvertError(QStringLiteral("'%1' - недопустимое число").arg(shown));
}

} // namespace

QChar DecimalSeparator()
{
    const QString point = QLocale().decimalPoint();
    return point.isEmpty() ? QChar(u'.') : point.front();
}

double ParseNumber(const QString &text, QChar decimalSeparator)
{
    const QChar *p = text.constData();
    const QChar *const end = p + text.size();
    while (p != end && *p == u' ')
        ++p;

    bool negative = false;
    if (p != end && (*p == u'+' || *p == u'-'))
        negative = *p++ == u'-';

    // The mantissa's significant digits, leading zeros dropped; the value is
    // digits x 10^(exponent - fractionDigits).
    std::string digits;
    bool droppedNonZero = false;
    std::int64_t fractionDigits = 0;
    std::int64_t droppedDigits = 0; // integer digits beyond KeptDigits
    bool inFraction = false;
    const QChar *const mantissa = p;
    for (; p != end; ++p) {
        if (IsDigit(*p)) {
            const char d = char(p->unicode());
            if (inFraction)
                ++fractionDigits;
            if (digits.empty() && d == '0')
                continue;
            if (qsizetype(digits.size()) < KeptDigits) {
                digits += d;
            } else {
                droppedNonZero = droppedNonZero || d != '0';
                if (!inFraction)
                    ++droppedDigits;
                else
                    --fractionDigits; // a dropped fraction digit does not scale the kept ones
            }
        } else if (*p == decimalSeparator && !inFraction) {
            inFraction = true;
        } else {
            break;
        }
    }
    if (p == mantissa)
        NotANumber(text);

    std::int64_t exponent = 0;
    if (p != end && (*p == u'E' || *p == u'e')) {
        ++p;
        bool negativeExponent = false;
        if (p != end && (*p == u'+' || *p == u'-'))
            negativeExponent = *p++ == u'-';
        for (; p != end && IsDigit(*p); ++p) {
            if (exponent >= 500)
                NotANumber(text);
            exponent = exponent * 10 + (p->unicode() - u'0');
        }
        if (negativeExponent)
            exponent = -exponent;
    }

    while (p != end && *p == u' ')
        ++p;
    if (p != end)
        NotANumber(text);

    if (digits.empty())
        return 0.0;
    if (droppedNonZero)
        digits += '1'; // stands for the dropped tail, below the last digit that can matter
    const std::int64_t scale = exponent - fractionDigits + droppedDigits - (droppedNonZero ? 1 : 0);
    const std::int64_t leadingExponent = scale + std::int64_t(digits.size()) - 1;
    if (leadingExponent > SurelyOverflows)
        NotANumber(text);
    if (leadingExponent < SurelyUnderflows)
        return 0.0;

    digits += 'e';
    digits += std::to_string(scale);
    double value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) {
        if (leadingExponent > 0)
            NotANumber(text); // too large for a double
        value = 0; // too small even for a denormal: it reads as zero
    }
    return negative ? -value : value;
}

namespace {

// The general format: `significant` digits rounded half up on the double's exact value.
QString FormatGeneral(double x, int significant, QChar decimalSeparator)
{
    if (x == 0 || !std::isfinite(x))
        return QStringLiteral("0");

    // d.ddd...e±x with every digit of the exact binary value.
    std::array<char, 820> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(x),
                                      std::chars_format::scientific, 770);
    const std::string_view text(buffer.data(), result.ptr - buffer.data());
    const std::size_t e = text.find('e');
    int exponent = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);

    std::string digits;
    digits += text[0];
    digits.append(text.substr(2, significant - 1));
    if (text[significant + 1] >= '5') {
        int i = significant - 1;
        while (i >= 0 && digits[i] == '9')
            digits[i--] = '0';
        if (i >= 0) {
            ++digits[i];
        } else {
            digits.insert(digits.begin(), '1');
            digits.pop_back();
            ++exponent;
        }
    }
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    QString out;
    if (x < 0)
        out += u'-';
    const int count = int(digits.size());
    if (exponent >= significant || exponent < -4) {
        out += QLatin1Char(digits[0]);
        if (count > 1) {
            out += decimalSeparator;
            out += QLatin1StringView(digits.data() + 1, count - 1);
        }
        out += u'E';
        out += QString::number(exponent);
    } else if (exponent >= 0) {
        const int integerDigits = exponent + 1;
        out += QLatin1StringView(digits.data(), std::min(count, integerDigits));
        if (count < integerDigits)
            out += QString(integerDigits - count, u'0');
        if (count > integerDigits) {
            out += decimalSeparator;
            out += QLatin1StringView(digits.data() + integerDigits, count - integerDigits);
        }
    } else {
        out += u'0';
        out += decimalSeparator;
        out += QString(-exponent - 1, u'0');
        out += QLatin1StringView(digits.data(), count);
    }
    return out;
}

} // namespace

QString FormatFieldNumber(double x, QChar decimalSeparator)
{
    return FormatGeneral(x, 15, decimalSeparator);
}

QString FormatReportNumber(double x, QChar decimalSeparator)
{
    return FormatGeneral(x, 6, decimalSeparator);
}

namespace {

// Infinity and NaN never leave the checked operations: they become the failure they stand for.
Extended Checked(Extended value)
{
    if (std::isnan(value))
        throw InvalidOperation();
    if (std::isinf(value))
        throw Overflow();
    return value;
}

} // namespace

double Store(Extended value)
{
    const double stored = double(Checked(value));
    if (std::isinf(stored))
        throw Overflow();
    return stored;
}

Extended Divide(Extended a, Extended b)
{
    if (b == 0 && !std::isnan(a)) {
        if (a == 0)
            throw InvalidOperation();
        throw DivisionByZero();
    }
    return Checked(a / b);
}

Extended Multiply(Extended a, Extended b)
{
    return Checked(a * b);
}

Extended Add(Extended a, Extended b)
{
    return Checked(a + b);
}
