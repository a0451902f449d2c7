/*
 * Checks how numbers are read, written and calculated. ParseNumber must return the double nearest
 * to the text or throw ConvertError, and FormatReportNumber and FormatFieldNumber write 6 and 15
 * significant digits. fieldRoundTrip joins the two sides by reading back what a field shows. The
 * last test covers Divide, Multiply and Add on Extended values and Store, which narrows a result
 * to a double; they throw instead of returning an infinity or a NaN.
 */
#include "failure.h"
#include "numbers.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QTest>

#include <cfloat>
#include <cmath>
#include <limits>

// Makes Extended known to Qt's meta-type system, which the test columns and QFETCH use to carry
// values.
Q_DECLARE_METATYPE(Extended)

using namespace Qt::StringLiterals;

namespace {

const QChar Comma = u',';
const QChar Point = u'.';

// Table rows are written with a comma; each also runs with a point, the text converted.
QString WithSeparator(QString text, QChar separator)
{
    // The comma is the only mark exchanged, so a row text must not contain a point of its own if
    // it is to mean the same under both separators.
    return text.replace(Comma, separator);
}

} // namespace

class TestNumbers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test and row, also after a failed one, so a default locale set by one row
    // does not stay for the next.
    void cleanup() { QLocale::setDefault(QLocale::system()); }

    void decimalSeparatorFollowsLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QChar>("separator");
        QTest::newRow("russian") << QLocale(QLocale::Russian, QLocale::Russia) << Comma;
        QTest::newRow("german") << QLocale(QLocale::German, QLocale::Germany) << Comma;
        QTest::newRow("english") << QLocale(QLocale::English, QLocale::UnitedStates) << Point;
    }

    void decimalSeparatorFollowsLocale()
    {
        QFETCH(QLocale, locale);
        QFETCH(QChar, separator);
        QLocale::setDefault(locale);
        QCOMPARE(DecimalSeparator(), separator);
    }

    void parseAccepts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<double>("value");

        const auto row = [](const char *name, const QString &text, double value) {
            for (const QChar separator : {Comma, Point})
                QTest::addRow("%s %c", name, char(separator.unicode()))
                    << WithSeparator(text, separator) << separator << value;
        };
        row("zero", u"0"_s, 0);
        row("integer", u"5"_s, 5);
        row("fraction", u"1,84"_s, 1.84);
        row("no integer digits", u",5"_s, 0.5);
        row("no fraction digits", u"5,"_s, 5);
        // A separator without digits on either side still reads as 0, while a sign alone is
        // rejected below.
        row("lone separator", u","_s, 0);
        row("signed lone separator", u"-,"_s, 0);
        row("negative", u"-,5"_s, -0.5);
        row("plus", u"+12"_s, 12);
        row("minus zero", u"-0"_s, 0);
        row("spaces around", u"   12,5  "_s, 12.5);
        row("exponent", u"2e3"_s, 2000);
        // An E with no digits after it counts as an exponent of 0, with or without a sign.
        row("exponent without digits", u"2E"_s, 2);
        row("exponent sign without digits", u"2E-"_s, 2);
        row("signed exponent", u"-1,5e+3"_s, -1500);
        row("negative exponent", u"1,5E-3"_s, 0.0015);
        row("lone separator with exponent", u",E5"_s, 0);
        row("leading zeros", u"0000000000000000000001E0010"_s, 1e10);
        row("exponent 499", u"1E-499"_s, 0);
        // A further exponent digit is taken as long as the exponent so far is below 500: after 499
        // another 9 may follow, but after 500 nothing may. So 1E-4999 reads as 0, while 1E-5000 is
        // rejected although it is just as close to 0.
        row("exponent digits past 499", u"1E-4999"_s, 0);
        row("zero with exponent 4999", u"0E4999"_s, 0);
        row("zero with exponent 500", u"0E0500"_s, 0);
        row("largest", u"1,7976931348623157E308"_s, DBL_MAX);
        // The text lies above DBL_MAX but less than half a step away, so it rounds down.
        // 1,7976931348623159E308 is past the half and is rejected.
        row("rounds down to largest", u"1,79769313486231580E308"_s, DBL_MAX);
        // The range is judged by the whole value and not by the exponent alone: 0.001 * 1E311 =
        // 1E308.
        row("scaled into range", u"0,001E311"_s, 1e308);
        row("smallest normal", u"2,2250738585072014E-308"_s, DBL_MIN);
        row("denormal", u"1E-320"_s, 1e-320);
        row("smallest denormal", u"4,9406564584124654E-324"_s,
            std::numeric_limits<double>::denorm_min());
        row("below denormals", u"1E-400"_s, 0);
        row("correctly rounded", u"0,1"_s, 0.1);
        // 2^53 + 1 lies exactly between two doubles, and the tie goes to the one with the even
        // last bit.
        row("tie to even", u"9007199254740993"_s, 9007199254740992.0);
        // A single 1 at the 25th decimal place breaks the tie upwards, so digits far beyond a
        // double's precision still count.
        row("just above the tie", u"9007199254740993,0000000000000000000000001"_s,
            9007199254740994.0);
        // However many digits the reader keeps, it has to remember that something other than zero
        // came after them.
        row("far above the tie", u"9007199254740993,"_s + u"0"_s.repeated(1000) + u"1"_s,
            9007199254740994.0);
        // Leading zeros must not use up the digits that are kept, or the 1,5 at the end would be
        // lost.
        row("megabyte of leading zeros", u"0"_s.repeated(1 << 20) + u"1,5"_s, 1.5);
        row("megabyte of fraction", u"0,"_s + u"3"_s.repeated(1 << 20), 1.0 / 3.0);
        // The 1 stands at decimal place 2^20 + 1, so even an exponent of 400 leaves the value far
        // below the smallest denormal.
        row("megabyte of zero fraction", u","_s + u"0"_s.repeated(1 << 20) + u"1E400"_s, 0);
        // Integer digits that are not kept still raise the power of ten: 1E900 * 1E-600 = 1E300.
        row("integer digits past those kept", u"1"_s + u"0"_s.repeated(900) + u"E-600"_s, 1e300);
        // The exponent of -901 moves the separator back to just after the 993, so this is the tie
        // again with a last 1 behind it.
        row("integer tail above the tie",
            u"9007199254740993"_s + u"0"_s.repeated(900) + u"1E-901"_s, 9007199254740994.0);
    }

    void parseAccepts()
    {
        QFETCH(QString, text);
        QFETCH(QChar, separator);
        QFETCH(double, value);
        try {
            const double parsed = ParseNumber(text, separator);
            // Compared with == because QCOMPARE would accept neighbouring doubles. It also takes
            // -0 and 0 as equal, so the sign of a zero is not tested.
            QVERIFY2(parsed == value, qPrintable(QString::number(parsed, 'g', 17)));
        } catch (const ConvertError &error) {
            // The message quotes the input, so it is cut short in the log.
            QFAIL(qPrintable(error.message().left(100)));
        }
    }

    void parseRejects_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QChar>("separator");

        const auto row = [](const char *name, const QString &text) {
            for (const QChar separator : {Comma, Point})
                QTest::addRow("%s %c", name, char(separator.unicode()))
                    << WithSeparator(text, separator) << separator;
        };
        row("empty", QString());
        row("spaces only", u"   "_s);
        row("letters", u"abc"_s);
        row("sign only", u"-"_s);
        row("double sign", u"++5"_s);
        row("exponent only", u"E5"_s);
        row("blank inside", u"1 000"_s);
        row("blank before separator", u"1 ,5"_s);
        row("blank after sign", u"- 5"_s);
        row("blank before exponent", u"5 E3"_s);
        row("no-break space inside", u"1\u00A0000"_s);
        // Spaces around a number are accepted, but tabs and line breaks are not.
        row("tab before", u"\t5"_s);
        row("tab after", u"5\t"_s);
        row("line break after", u"5\n"_s);
        row("two separators", u"1,000,5"_s);
        row("trailing sign", u"5-"_s);
        row("two exponents", u"1e2e3"_s);
        row("text after", u"5E3x"_s);
        row("hexadecimal", u"0x10"_s);
        row("infinity", u"inf"_s);
        row("not a number", u"nan"_s);
        // Only the digits 0 to 9 count; digits of other scripts are rejected even though Unicode
        // gives them a value.
        row("arabic digit", u"\u0661"_s);
        row("fullwidth digit", u"\uFF15"_s);
        row("exponent digit after 500", u"1E5000"_s);
        row("zero with exponent digit after 500", u"0E5000"_s);
        row("signed exponent digit after 500", u"1E-5000"_s);
        // This exponent is allowed by its digits, but the value is too large. A number that does
        // not fit is a ConvertError like any other bad text, and no infinity comes back.
        row("exponent 500", u"1E500"_s);
        row("too large", u"1E309"_s);
        row("too large negative", u"-1,8E308"_s);
        row("rounds up past largest", u"1,7976931348623159E308"_s);
        // Very long input must be rejected as well, with a message that stays short.
        row("megabyte too large", u"9"_s.repeated(1 << 20));
        row("megabyte of junk", u"1x"_s.repeated(1 << 19));
        // The other separator, alone or as a thousands separator.
        QTest::newRow("point with comma") << u"1.84"_s << Comma;
        QTest::newRow("comma with point") << u"1,84"_s << Point;
        QTest::newRow("thousands point") << u"1.234,5"_s << Comma;
        QTest::newRow("thousands comma") << u"1,234.5"_s << Point;
    }

    void parseRejects()
    {
        QFETCH(QString, text);
        QFETCH(QChar, separator);
        try {
            const double value = ParseNumber(text, separator);
            QFAIL(qPrintable(u"read as "_s + QString::number(value, 'g', 17)));
        } catch (const ConvertError &error) {
            // The message shows at most the first 60 characters of the text, followed by three
            // dots if more were cut off.
            const QString shown = text.size() > 60 ? text.first(60) + u"..."_s : text;
            QCOMPARE(error.message(), u"'%1' - недопустимое число"_s.arg(shown));
        }
    }

    void format_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("digits");
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QString>("expected");

        const auto row = [](const char *name, double value, int digits, const QString &text) {
            for (const QChar separator : {Comma, Point})
                QTest::addRow("%s %d %c", name, digits, char(separator.unicode()))
                    << value << digits << separator << WithSeparator(text, separator);
        };
        // Both formats.
        for (const int digits : {6, 15}) {
            // Both formats write plain decimals from 0.0001 upwards and change to an exponent
            // below that. The exponent has no plus sign and no leading zeros, and zeros at the end
            // of the fraction are dropped.
            row("1.84", 1.84, digits, u"1,84"_s);
            row("0.0001", 0.0001, digits, u"0,0001"_s);
            row("0.00005", 0.00005, digits, u"5E-5"_s);
            row("-0.5", -0.5, digits, u"-0,5"_s);
            row("zero", 0.0, digits, u"0"_s);
            // The sign of a negative zero is not shown.
            row("negative zero", -0.0, digits, u"0"_s);
            row("0.15", 0.15, digits, u"0,15"_s);
            row("integer", 100.0, digits, u"100"_s);
            row("negative", -1234.5, digits, u"-1234,5"_s);
            row("2.212", 2.212, digits, u"2,212"_s);
            row("0.1 + 0.2", 0.1 + 0.2, digits, u"0,3"_s);
            row("small fixed", 0.00012345, digits, u"0,00012345"_s);
        }
        // Report: 6 digits.
        row("33333.333", 33333.333, 6, u"33333,3"_s);
        row("2000000", 2000000.0, 6, u"2E6"_s);
        // An exact tie goes away from zero: the digits 1234565 become 1,23457 although the 6
        // before the 5 is even. 123456.5 and -12345650 below do the same.
        row("1234565", 1234565.0, 6, u"1,23457E6"_s);
        // The notation is chosen after rounding. 999999.5 becomes 1000000, which has seven digits,
        // so it is written as 1E6, while 999999.4 stays plain.
        row("999999.5", 999999.5, 6, u"1E6"_s);
        row("999999.4", 999999.4, 6, u"999999"_s);
        row("1234564.9", 1234564.9, 6, u"1,23456E6"_s);
        row("100000", 100000.0, 6, u"100000"_s);
        row("1000000", 1000000.0, 6, u"1E6"_s);
        row("123456.5", 123456.5, 6, u"123457"_s);
        row("123456.45", 123456.45, 6, u"123456"_s);
        // The exact binary value decides: 99999.95 is 99999.94999..., 1.000005 is 1.0000050000...3,
        // 1.000025 is 1.0000249999...
        row("99999.95", 99999.95, 6, u"99999,9"_s);
        row("1.000005", 1.000005, 6, u"1,00001"_s);
        row("1.000025", 1.000025, 6, u"1,00002"_s);
        row("0.1234565", 0.1234565, 6, u"0,123456"_s);
        // Six digits turn 9.9999951E-5 into 1.00000E-4, which is just large enough for plain
        // decimals. The next value has exactly six digits, so it is not rounded up and keeps its
        // exponent.
        row("rounds up to 0.0001", 0.000099999951, 6, u"0,0001"_s);
        row("below 0.0001", 0.0000999995, 6, u"9,99995E-5"_s);
        row("1/3", 1.0 / 3.0, 6, u"0,333333"_s);
        row("negative large", -12345650.0, 6, u"-1,23457E7"_s);
        row("largest", DBL_MAX, 6, u"1,79769E308"_s);
        row("smallest denormal", std::numeric_limits<double>::denorm_min(), 6, u"4,94066E-324"_s);
        // Field: 15 digits.
        row("1E15", 1e15, 15, u"1E15"_s);
        // With 15 digits, plain notation reaches up to fifteen integer digits; 1E15 would need
        // sixteen.
        row("1E14", 1e14, 15, u"100000000000000"_s);
        row("15 nines", 999999999999999.0, 15, u"999999999999999"_s);
        // Rounding carries through all the nines to 1E15, and the notation changes with it.
        row("15 nines and a half", 999999999999999.5, 15, u"1E15"_s);
        row("1/3", 1.0 / 3.0, 15, u"0,333333333333333"_s);
        row("2/3", 2.0 / 3.0, 15, u"0,666666666666667"_s);
        row("1.000000000000005", 1.000000000000005, 15, u"1,00000000000001"_s);
        row("2 + ulp", 2.0000000000000004, 15, u"2"_s);
        row("18 digits", 123456789012345678.0, 15, u"1,23456789012346E17"_s);
        row("largest", DBL_MAX, 15, u"1,79769313486232E308"_s);
        row("smallest normal", DBL_MIN, 15, u"2,2250738585072E-308"_s);
        row("smallest denormal", std::numeric_limits<double>::denorm_min(), 15,
            u"4,94065645841247E-324"_s);
        row("1E-5", 1e-5, 15, u"1E-5"_s);
    }

    void format()
    {
        QFETCH(double, value);
        QFETCH(int, digits);
        QFETCH(QChar, separator);
        QFETCH(QString, expected);
        // The digits column only selects the formatter; the functions themselves take no
        // precision.
        QCOMPARE(digits == 6 ? FormatReportNumber(value, separator)
                             : FormatFieldNumber(value, separator),
                 expected);
    }

    void fieldRoundTrip_data()
    {
        QTest::addColumn<QChar>("separator");
        QTest::newRow("comma") << Comma;
        QTest::newRow("point") << Point;
    }

    // What a field shows reads back as the same value to 15 significant digits.
    void fieldRoundTrip()
    {
        QFETCH(QChar, separator);
        QList<double> values;
        // Covers every power of ten from the denormals up to 1E308. The factor 1.2345678901234567
        // adds more digits than a field can show.
        for (int exponent = -323; exponent <= 308; ++exponent)
            values << 1.2345678901234567 * std::pow(10.0, exponent) << std::pow(10.0, exponent);
        // A fixed seed gives the same values in every run, so a failure can be repeated.
        QRandomGenerator random(20240501);
        for (int i = 0; i < 2000; ++i) {
            // The factor lies in [0.5, 1.5) and the exponent goes up to 1023, so the largest value
            // is below 1.5 * 2^1023, about 1.35E308. That stays clear of DBL_MAX, whose 15-digit
            // text is larger than any double and could not be read back.
            const double value
                = std::ldexp(random.generateDouble() + 0.5, random.bounded(-1070, 1024));
            values << value << -value;
        }
        for (const double value : std::as_const(values)) {
            const QString text = FormatFieldNumber(value, separator);
            const double back = ParseNumber(text, separator);
            // Cutting to 15 digits moves a value by at most half a unit of the last one, 5E-15 of
            // a value whose digits begin with 1,0. Among denormals the doubles lie further apart
            // than that, so one smallest step is added.
            QVERIFY2(std::fabs(back - value)
                         <= 5e-15 * std::fabs(value) + std::numeric_limits<double>::denorm_min(),
                     qPrintable(text + u" from "_s + QString::number(value, 'g', 17)));
        }
    }

    void checkedArithmetic_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<Extended>("a");
        QTest::addColumn<Extended>("b");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<Extended>("result");

        constexpr Extended big = std::numeric_limits<Extended>::max();
        constexpr Extended nan = std::numeric_limits<Extended>::quiet_NaN();
        constexpr Extended inf = std::numeric_limits<Extended>::infinity();
        // The distance between the two largest doubles, held as Extended so that the rows below
        // can name points a fraction of a step above DBL_MAX.
        const Extended ulp = Extended(DBL_MAX) - Extended(std::nextafter(DBL_MAX, 0.0));
        // Either the failure is named or the result is given; an empty failure means that the
        // operation must succeed. Store has one operand, so its b is a dummy.
        const auto row = [](const char *name, const char *operation, Extended a, Extended b,
                            const char *failure, Extended result = 0) {
            QTest::newRow(name) << QString::fromLatin1(operation) << a << b
                                << QString::fromLatin1(failure) << result;
        };
        row("divide", "Divide", 6, 2.4L, "", 2.5L);
        // Any number other than zero over zero is DivisionByZero, whatever its sign; 0 / 0 has no
        // value at all and is InvalidOperation.
        row("divide negative by zero", "Divide", -1, 0, "DivisionByZero");
        row("divide by zero", "Divide", 1, 0, "DivisionByZero");
        row("zero by zero", "Divide", 0, 0, "InvalidOperation");
        row("divide overflow", "Divide", big, 0.5L, "Overflow");
        // A step may pass the range of a double as long as Extended holds it. The limit of a
        // double applies only when the result goes through Store.
        row("divide beyond double, within long double", "Divide", 1e300L, 1e-300L, "", 1e600L);
        row("multiply", "Multiply", 15, 1.7L, "", 15 * 1.7L);
        row("multiply overflow", "Multiply", big, -2, "Overflow");
        row("zero times infinity", "Multiply", 0, inf, "InvalidOperation");
        row("add", "Add", 1, 2, "", 3);
        row("add overflow", "Add", big, big, "Overflow");
        row("add opposite infinities", "Add", inf, -inf, "InvalidOperation");
        // The expected value is the double nearest to 0.1, widened again, and not 0.1L: Store
        // really drops the extra digits.
        row("store", "Store", 0.1L, 0, "", Extended(0.1));
        row("store largest", "Store", DBL_MAX, 0, "", DBL_MAX);
        row("store rounding down to largest", "Store", DBL_MAX + ulp / 4, 0, "", DBL_MAX);
        // Half a step above DBL_MAX is a tie, and the even neighbour would lie past the largest
        // double, so this is an Overflow. A quarter of a step still rounds down.
        row("store rounding up past largest", "Store", DBL_MAX + ulp / 2, 0, "Overflow");
        row("store beyond double", "Store", -1e400L, 0, "Overflow");
        // A value too small for a double becomes 0 without a failure; only the upper end is
        // checked.
        row("store tiny", "Store", 1e-400L, 0, "", 0);
        row("store infinity", "Store", inf, 0, "Overflow");
        row("store not a number", "Store", nan, 0, "InvalidOperation");
    }

    void checkedArithmetic()
    {
        QFETCH(QString, operation);
        QFETCH(Extended, a);
        QFETCH(Extended, b);
        QFETCH(QString, failure);
        QFETCH(Extended, result);
        // Stays empty if nothing is thrown, and so matches the empty failure of the rows that
        // succeed.
        QString raised;
        Extended value = 0;
        try {
            if (operation == u"Divide")
                value = Divide(a, b);
            else if (operation == u"Multiply")
                value = Multiply(a, b);
            else if (operation == u"Add")
                value = Add(a, b);
            else
                value = Store(a);
        } catch (const DivisionByZero &) {
            raised = u"DivisionByZero"_s;
        } catch (const InvalidOperation &) {
            raised = u"InvalidOperation"_s;
        } catch (const Overflow &) {
            raised = u"Overflow"_s;
        }
        // Compared first, so that a wrong or missing exception is reported by name before any
        // value is looked at.
        QCOMPARE(raised, failure);
        // After an expected failure the value is still the 0 it started with, so it is compared
        // only for successful rows, and exactly.
        if (failure.isEmpty())
            QVERIFY2(value == result, qPrintable(QString::number(double(value), 'g', 17)));
    }
};

QTEST_GUILESS_MAIN(TestNumbers)
#include "tst_calc_numbers.moc"
