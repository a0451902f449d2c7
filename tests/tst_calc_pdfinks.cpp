// What a PDF file's bytes tell of its spot inks, on files built here: the names of the colour
// spaces of spot inks found wherever they are (as they are, #-coded, in any case, inflated, cut
// by the end of a buffer), and a doubt wherever something is not read.
#include "ghostscript.h"
#include "pdfbytes.h"

#include <QTest>

using picture::PdfInks;

// Test tables keep their cells as QVariant, so addColumn and QFETCH need this type known to Qt's
// meta-type system.
Q_DECLARE_METATYPE(PdfInks)

namespace {

// `data` compressed by Flate (zlib's format): Qt's own compression less its four bytes of
// length.
QByteArray Flate(const QByteArray &data)
{
    // Those four bytes are a length that qUncompress expects; FlateDecode data begin with the zlib
    // header itself, and with the length in front they would not inflate.
    return qCompress(data).mid(4);
}

// A page whose resources are `resources` and whose contents are the stream `contents`, given
// whole (its dictionary and data).
QByteArray PageWith(const QByteArray &contents, const QByteArray &resources = {},
                    const QByteArrayList &extra = {})
{
    // The page's own contents object is replaced by the one given.
    QByteArray file = pdf::File({{"0 0 0 1 k 0 0 10 10 re f"}}, extra, resources);
    // "4 0 obj" and its newline are 8 bytes, so start is the first byte of the object's body. This
    // relies on pdf::File giving the page's contents the number 4.
    const qsizetype start = file.indexOf("4 0 obj\n") + 8;
    const qsizetype end = file.indexOf("\nendobj", start);
    // Only the body is exchanged: the object keeps its number, so references to it lead to the new
    // stream.
    file.replace(start, end - start, contents);
    return file;
}

} // namespace

// Each row builds a whole file in memory and gives the one answer expected of PdfSpotInks.
// Together the rows rank the answers: a spot ink's name that is found wins over any doubt, a doubt
// gives Unknown, and None is left for files with neither.
class TestPdfInks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void inks_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<PdfInks>("inks");
        const QByteArray gold = "/ColorSpace << /Sg [/Separation /Gold /DeviceCMYK 5 0 R] >>";
        const QByteArray cmyk = "0 0 0 1 k 0 0 10 10 re f";

        QTest::newRow("process inks only") << pdf::File({{cmyk}}) << PdfInks::None;
        QTest::newRow("Separation")
            << pdf::File({{cmyk}}, {pdf::TenthOfBlack}, gold) << PdfInks::SpotNamed;
        // No extra object is passed for 5 0 R here: the name decides, and the reference need not
        // lead anywhere.
        QTest::newRow("DeviceN") << pdf::File(
            {{cmyk}}, {}, "/ColorSpace << /Sn [/DeviceN [/A /B] /DeviceCMYK 5 0 R] >>")
                                 << PdfInks::SpotNamed;
        // NChannel is a kind of DeviceN space, so its name counts even where DeviceN is not
        // written.
        QTest::newRow("NChannel") << pdf::File({{cmyk}}, {}, "/Attr << /Subtype /NChannel >>")
                                  << PdfInks::SpotNamed;
        // #61 is the letter a by its hexadecimal code; a search of the raw bytes for Separation
        // would miss this name.
        QTest::newRow("#-coded") << pdf::File({{cmyk}}, {}, "/CS [/Sep#61r#61tion /Gold]")
                                 << PdfInks::SpotNamed;
        QTest::newRow("another case")
            << pdf::File({{cmyk}}, {}, "/CS [/DEVICEN]") << PdfInks::SpotNamed;
        // No byte follows the name, so the end of the data must close it as a space or slash
        // would.
        QTest::newRow("at the file's end")
            << pdf::File({{cmyk}}) + "%\n/Separation" << PdfInks::SpotNamed;
        // A name must match from its slash to its last letter: neither a longer ending nor a
        // longer beginning counts.
        QTest::newRow("longer names")
            << pdf::File({{cmyk}}, {}, "/A /SeparationX /MyDeviceN") << PdfInks::None;
        QTest::newRow("a word, not a name")
            << pdf::File({{"% Separation DeviceN\n" + cmyk}}) << PdfInks::None;
        QTest::newRow("Flate, process inks only")
            << PageWith(pdf::Stream("/Filter /FlateDecode", Flate(cmyk))) << PdfInks::None;
        QTest::newRow("Flate, a name inside")
            << PageWith(pdf::Stream("/Filter /FlateDecode", Flate("/DeviceN " + cmyk)))
            << PdfInks::SpotNamed;
        // An array of one filter means the same as the filter alone, so it must be inflated too.
        QTest::newRow("Flate in an array, a name inside")
            << PageWith(pdf::Stream("/Filter [/FlateDecode]", Flate("/Separation")))
            << PdfInks::SpotNamed;
        // The inflated text comes in pieces of 256 KB: a name across the first two.
        QTest::newRow("Flate, a name cut by a buffer's end") << PageWith(pdf::Stream(
            "/Filter /FlateDecode", Flate(QByteArray(256 * 1024 - 4, ' ') + "/Sep#61ration")))
                                                             << PdfInks::SpotNamed;
        // The first piece ends after "/Sep". A match made as soon as "/Separation" is complete
        // would be wrong: the name has to be followed to its end, here past "Longer".
        QTest::newRow("Flate, a long name cut by a buffer's end") << PageWith(pdf::Stream(
            "/Filter /FlateDecode", Flate(QByteArray(256 * 1024 - 4, ' ') + "/SeparationLonger")))
                                                                  << PdfInks::None;
        // The dictionary gives no number for the length, so the end of the data has to be found
        // from the stream itself.
        QTest::newRow("length by reference")
            << PageWith("<< /Length 6 0 R /Filter /FlateDecode >>\nstream\n" + Flate("/DeviceN")
                        + "\nendstream")
            << PdfInks::SpotNamed;
        QTest::newRow("an image of its own filter")
            << PageWith(pdf::Stream("/Filter /FlateDecode", Flate(cmyk)), {},
                        {pdf::Stream("/Type /XObject /Subtype /Image /Filter /DCTDecode",
                                     "\xFF\xD8 not read \xFF\xD9")})
            << PdfInks::None;
        // The image exemption spares only the doubt about its filter; a name standing in the raw
        // bytes still counts.
        QTest::newRow("an image's bytes are read as they are")
            << PageWith(pdf::Stream("/Filter /FlateDecode", Flate(cmyk)), {},
                        {pdf::Stream("/Subtype /Image /Filter /DCTDecode", "9 0 obj /Separation")})
            << PdfInks::SpotNamed;
        // These five bytes are no zlib data, so the expected None shows that a cross-reference
        // stream raises no doubt even when it cannot be inflated.
        QTest::newRow("a cross-reference stream with a predictor")
            << PageWith(pdf::Stream("/Filter /FlateDecode", Flate(cmyk)), {},
                        {pdf::Stream("/Type /XRef /Filter /FlateDecode /DecodeParms << "
                                     "/Predictor 12 /Columns 4 >>",
                                     QByteArray::fromHex("0201000010"))})
            << PdfInks::None;
        // The hexadecimal strings open with a single "<" and must not be taken for the "<<" of a
        // nested dictionary.
        QTest::newRow("a cross-reference stream with its ID")
            << PageWith(pdf::Stream("/Filter /FlateDecode", Flate(cmyk)), {},
                        {pdf::Stream("/Type /XRef /ID [<0A1b> <FF 00>] /Filter /FlateDecode",
                                     Flate("\x01\x02"))})
            << PdfInks::None;
        QTest::newRow("ASCIIHex") << PageWith(pdf::Stream("/Filter /ASCIIHexDecode", "2F4465>"))
                                  << PdfInks::Unknown;
        QTest::newRow("LZW") << PageWith(pdf::Stream("/Filter /LZWDecode", "\x80\x0b\x60"))
                             << PdfInks::Unknown;
        QTest::newRow("two filters")
            << PageWith(pdf::Stream("/Filter [/ASCII85Decode /FlateDecode]", "GarbageData~>"))
            << PdfInks::Unknown;
        // The data would inflate, but the dictionary does not say so directly; guessing the filter
        // is not accepted.
        QTest::newRow("a filter by reference")
            << PageWith(pdf::Stream("/Filter 7 0 R", Flate(cmyk))) << PdfInks::Unknown;
        // A predictor transforms the bytes after inflating, so the inflated text is not yet the
        // stream's real content.
        QTest::newRow("Flate with parameters") << PageWith(
            pdf::Stream("/Filter /FlateDecode /DecodeParms << /Predictor 2 >>", Flate(cmyk)))
                                               << PdfInks::Unknown;
        // Readers may differ on which of two equal keys they obey, so neither is believed.
        QTest::newRow("a filter given twice")
            << PageWith(pdf::Stream("/Filter /FlateDecode /Filter /LZWDecode", Flate(cmyk)))
            << PdfInks::Unknown;
        QTest::newRow("data in a file of its own")
            << PageWith(pdf::Stream("/F (other.bin)", "")) << PdfInks::Unknown;
        // A literal string may itself hold ">>" or a slash, which makes the dictionary's keys and
        // end uncertain.
        QTest::newRow("a string in the dictionary")
            << PageWith(pdf::Stream("/Filter /FlateDecode /Note (hi)", Flate(cmyk)))
            << PdfInks::Unknown;
        // Numbers in no order compress to some kilobytes; half of them are given.
        QByteArray numbers;
        // 10007 is prime and larger than 5000, so all the numbers differ; the largest product,
        // 4999 x 7919, still fits an int.
        for (int i = 0; i < 5000; ++i)
            numbers += QByteArray::number(i * 7919 % 10007) + ' ';
        const QByteArray compressed = Flate(numbers);
        // The first half inflates without an error but never reaches the end mark of the zlib
        // data, and that alone must raise the doubt.
        QTest::newRow("Flate cut")
            << PageWith(pdf::Stream("/Filter /FlateDecode", compressed.left(compressed.size() / 2)))
            << PdfInks::Unknown;
        // The second part names DeviceN, yet the answer is Unknown: bytes after the first end mark
        // are noticed but not inflated.
        QTest::newRow("Flate, more after its end")
            << PageWith(pdf::Stream("/Filter /FlateDecode", Flate(cmyk) + Flate("/DeviceN")))
            << PdfInks::Unknown;
        // An object stream holds objects, colour spaces among them, so calling itself an image
        // must not earn it the image exemption.
        QTest::newRow("an object stream that says it is an image")
            << PageWith(pdf::Stream("/Filter /FlateDecode", Flate(cmyk)), {},
                        {pdf::Stream("/Type /ObjStm /Subtype /Image /Filter /LZWDecode", "\x80")})
            << PdfInks::Unknown;
        QTest::newRow("Flate damaged")
            << PageWith(pdf::Stream("/Filter /FlateDecode", "not compressed")) << PdfInks::Unknown;
        // 65 MB of spaces in 64 KB.
        QTest::newRow("Flate bomb") << PageWith(
            pdf::Stream("/Filter /FlateDecode", Flate(QByteArray(65 * 1024 * 1024, ' '))))
                                    << PdfInks::Unknown;
        // The trailer is appended after the finished file, so the key has to be noticed wherever
        // it stands.
        QTest::newRow("encrypted") << pdf::File({{cmyk}}) + "trailer << /Encrypt 9 0 R >>\n"
                                   << PdfInks::Unknown;
        QTest::newRow("stream without a dictionary") << pdf::File({{cmyk}})
                + "9 0 obj\nstream\nx\nendstream\n" << PdfInks::Unknown;
        // A doubt does not hide a name found after it.
        QTest::newRow("a name after a doubt") << PageWith(pdf::Stream("/Filter /LZWDecode", "\x80"),
                                                          {}, {"<< /CS [/Separation /Gold] >>"})
                                              << PdfInks::SpotNamed;
    }

    void inks()
    {
        QFETCH(QByteArray, file);
        QFETCH(PdfInks, inks);
        QCOMPARE(picture::PdfSpotInks(file), inks);
    }
};

QTEST_GUILESS_MAIN(TestPdfInks)
#include "tst_calc_pdfinks.moc"
