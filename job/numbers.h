#pragma once

#include <QChar>
#include <QString>

// Numbers as the operator types and reads them. The decimal separator is always passed in; the
// windows pass the user's locale separator (DecimalSeparator()).

// The user's decimal separator, from QLocale() (so tests can switch it with QLocale::setDefault).
QChar DecimalSeparator();

// Reads a decimal number: spaces around it, an optional sign, digits with an optional separator
// (either side may lack digits, not both), an optional exponent "E"/"e" with optional sign and
// digits (none means 0; a digit that follows once the exponent has reached 500 fails).
// Throws ConvertError for anything else, including values beyond a 64-bit float; values below
// the smallest denormal read as 0.
double ParseNumber(const QString &text, QChar decimalSeparator);

// The general number format with 15 (field) and 6 (report) significant digits: rounded half up
// on the exact value, trailing zeros dropped, scientific form "1,5E-5" / "2E6" where the fixed
// form would need more digits than that or the magnitude is below 0.0001.
QString FormatFieldNumber(double x, QChar decimalSeparator);
QString FormatReportNumber(double x, QChar decimalSeparator);

// Checked arithmetic: formulas are evaluated in long double (64-bit mantissa) and rounded to
// double where they are stored. No infinity or NaN ever comes out of these.
using Extended = long double;

// Rounds to double; throws Overflow when the value does not fit (and InvalidOperation for NaN).
double Store(Extended value);
// a / b; throws DivisionByZero for b == 0 (a != 0), InvalidOperation for 0 / 0, Overflow when
// the quotient leaves the long double range.
Extended Divide(Extended a, Extended b);
// a * b; throws Overflow when the product leaves the long double range.
Extended Multiply(Extended a, Extended b);
// a + b; throws Overflow when the sum leaves the long double range.
Extended Add(Extended a, Extended b);
