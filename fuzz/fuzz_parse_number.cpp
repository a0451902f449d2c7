// Checks ParseNumber against a second, deliberately plain reading of the number grammar, and
// that every accepted value survives FormatFieldNumber and back to 15 significant digits.
#include "failure.h"
#include "numbers.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Returns the value, or nothing where the text is not a number.
std::optional<double> referenceRead(const QString &text, QChar sep)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    std::string normal;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        normal += char(text[i++].unicode());
    normal += '0'; // so that ",5" reads as "0.5"
    bool anyMantissa = false;
    while (i < n && isDigit(text[i])) {
        normal += char(text[i++].unicode());
        anyMantissa = true;
    }
    normal += '.';
    if (i < n && text[i] == sep) {
        ++i;
        // A separator alone is enough: "," becomes "0.0e0" and reads as zero.
        anyMantissa = true;
        while (i < n && isDigit(text[i]))
            normal += char(text[i++].unicode());
    }
    if (!anyMantissa)
        return std::nullopt;
    normal += '0';
    int exponent = 0;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        bool negative = false;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            negative = text[i++] == u'-';
        // The digits may be missing: "5e" and "5e-" both read as 5.
        while (i < n && isDigit(text[i])) {
            // Checked before another digit is added, so the int cannot overflow: 499 may still
            // grow to 4999, but "1e5000" is refused at its last digit, and so is "1e-5000".
            // Leading zeros keep the exponent at 0 and never trip it.
            if (exponent >= 500)
                return std::nullopt;
            exponent = exponent * 10 + (text[i++].unicode() - u'0');
        }
        if (negative)
            exponent = -exponent;
    }
    while (i < n && text[i] == u' ')
        ++i;
    if (i != n)
        return std::nullopt;
    normal += 'e' + std::to_string(exponent);
    const double value = std::strtod(normal.c_str(), nullptr);
    // Too large a value comes back from strtod as infinity and is refused; one too small becomes
    // zero or a subnormal and is accepted.
    if (std::isinf(value))
        return std::nullopt;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QChar sep = (data[0] & 1) ? u',' : u'.';
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const std::optional<double> expected = referenceRead(text, sep);
    std::optional<double> actual;
    try {
        actual = ParseNumber(text, sep);
    } catch (const ConvertError &) {
    }
    // Both readings must agree on whether the text is a number, not only on its value.
    if (expected.has_value() != actual.has_value())
        std::abort();
    if (!actual)
        return 0;
    if (*actual != *expected && !(*actual == 0 && *expected == 0))
        std::abort();

    const QString shown = FormatFieldNumber(*actual, sep);
    // Outside the try on purpose of the check: a ConvertError here escapes and ends the run, since
    // formatted text must be readable.
    const double back = ParseNumber(shown, sep);
    // Rounding to 15 significant digits moves a value by at most 5e-15 of itself, which fits
    // within 1e-14. For zero the allowance is zero, so it must come back as zero.
    if (std::fabs(back - *actual) > std::fabs(*actual) * 1e-14)
        std::abort();
    return 0;
}
