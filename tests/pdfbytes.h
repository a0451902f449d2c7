#pragma once

// PDF, PostScript and EPS files written by hand for Ghostscript to render: content streams and
// cross-reference offsets counted here, so that every page is known to the byte.

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

namespace pdf {

struct Page
{
    QByteArray content;
    QByteArray boxes = "/MediaBox [0 0 100 100]";
    // Further entries of the content stream's dictionary (a filter the content is encoded by).
    QByteArray contentEntries = {};
};

// A PDF file of `pages`, then `extra` objects numbered from 3 + 2 x pages; every page has
// `resources`.
inline QByteArray File(const QList<Page> &pages, const QByteArrayList &extra = {},
                       const QByteArray &resources = {})
{
    QByteArrayList objects;
    QByteArray kids;
    for (int i = 0; i < pages.size(); ++i)
        kids += QByteArray::number(3 + 2 * i) + " 0 R ";
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size())
            + " >>";
    for (int i = 0; i < pages.size(); ++i) {
        objects << "<< /Type /Page /Parent 2 0 R " + pages[i].boxes + " /Resources << " + resources
                + " >> /Contents " + QByteArray::number(4 + 2 * i) + " 0 R >>";
        objects << "<< /Length " + QByteArray::number(pages[i].content.size()) + " "
                + pages[i].contentEntries + " >>\nstream\n" + pages[i].content + "\nendstream";
    }
    objects += extra;
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1)
        + " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// A stream object of `dictionary`'s entries and `data`.
inline QByteArray Stream(const QByteArray &dictionary, const QByteArray &data)
{
    return "<< " + dictionary + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n"
        + data + "\nendstream";
}

// An EPS file inside the 30-byte header of a DOS EPS file.
inline QByteArray DosEps(const QByteArray &postScript)
{
    QByteArray header(30, '\0');
    const auto put = [&header](int at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            header[at + i] = char((value >> (8 * i)) & 0xFF);
    };
    put(0, 0xC6D3D0C5);
    put(4, 30);
    put(8, quint32(postScript.size()));
    header[28] = char(0xFF);
    header[29] = char(0xFF);
    return header + postScript;
}

// A tint transform from one spot ink's tint to a tenth of black: what a spot ink's alternate
// colour needs, as an object of its own.
inline const QByteArray TenthOfBlack
    = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 0.1] /N 1 >>";

// An A4 page of 70 lines of 10-point Helvetica in black, two tinted rectangles, a 0.1-point
// magenta hairline and, with `spot`, a rectangle of the spot ink Gold at 60 % (without, the page
// does not name Gold either: a spot ink a page names is a plate of its own, even unused).
inline QByteArray A4Page(bool spot)
{
    QByteArray content = "BT /F1 10 Tf 0 0 0 1 k ";
    for (int line = 0; line < 70; ++line)
        content += "1 0 0 1 40 " + QByteArray::number(40 + 11 * line)
            + " Tm (The quick brown fox jumps over the lazy dog 0123456789 ink ink ink) Tj ";
    content += "ET 0.2 0.5 0 0 k 300 400 200 300 re f 0 0 1 0.1 k 50 600 200 150 re f ";
    if (spot)
        content += "/Sg cs 0.6 sc 100 100 150 80 re f ";
    content += "0 1 0 0 K 0.1 w 10 10 m 500 800 l S";
    QByteArray resources = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
    if (spot)
        resources += " /ColorSpace << /Sg [/Separation /Gold /DeviceCMYK 5 0 R] >>";
    return File({{content, "/MediaBox [0 0 595 842]"}}, {TenthOfBlack}, resources);
}

// The same page in PostScript.
inline QByteArray A4PostScript(bool spot)
{
    QByteArray program = "%!PS\n<< /PageSize [595 842] >> setpagedevice\n"
                         "/Helvetica findfont 10 scalefont setfont 0 0 0 1 setcmykcolor\n";
    for (int line = 0; line < 70; ++line)
        program += "40 " + QByteArray::number(40 + 11 * line)
            + " moveto (The quick brown fox jumps over the lazy dog 0123456789 ink ink ink) show\n";
    program += "0.2 0.5 0 0 setcmykcolor 300 400 200 300 rectfill\n"
               "0 0 1 0.1 setcmykcolor 50 600 200 150 rectfill\n";
    if (spot)
        program += "[/Separation /Gold /DeviceCMYK {0 0 0 4 -1 roll 0.1 mul}] setcolorspace "
                   "0.6 setcolor 100 100 150 80 rectfill\n";
    program += "0 1 0 0 setcmykcolor 0.1 setlinewidth 10 10 moveto 500 800 lineto stroke\n"
               "showpage\n";
    return program;
}

} // namespace pdf
