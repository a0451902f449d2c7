#pragma once

// PDF, PostScript and EPS pages, rendered into plates by Ghostscript (`gs`), run as a separate
// program: the program is never linked, so it keeps its own licence.

#include "picturesource.h"

#include <QString>

#include <vector>

namespace picture {

enum class PageFormat { Pdf, PostScript, Eps };

// The page format a file's first bytes name, or false: `%PDF-`; `%!PS` (EPS when the first line
// names EPSF); the binary header of a DOS EPS file (C5 D0 D3 C6).
bool PageFormatOf(const QByteArray &head, PageFormat &format);

// The layer of one page: one 8-bit plate per ink, Cyan, Magenta, Yellow and Black, then each
// spot ink the page names by its own name, a plate of no ink included. The area measured is the
// page's TrimBox, else its CropBox, else its MediaBox (an EPS file: its bounding box). CMYK values
// reach the plates as the file gives them (no colour management for CMYK); RGB and grey go
// through Ghostscript's default conversion.
// Two Ghostscript devices give plates: psdcmyk separates every ink into a file it writes a row of
// one ink at a time, seeking before each (an A4 page at 600 dpi: 70 000 writes and 43 000
// seeks), a file in memory where the system has such files, whose plates are then read where
// they lie (ReadGhostscriptPsdInPlace), else in the temporary folder; pamcmyk32 writes only the
// four process inks, a row of points at a time (14 000 writes), into a pipe read into the plates as
// it fills, in half the time or less. A PDF file whose names show no colour space of a spot ink
// (PdfSpotInks) is rendered by the CMYK device alone; one that names such a colour space, by the
// separations alone. Any other page (a PDF file not read through, PostScript, EPS) is rendered by
// both at once, one a core: the separations' first bytes, written once the page is read, tell
// whether it has spot inks; if it has, they are its plates; if not, the CMYK device's are, and the
// separations are ended. The same file always takes the same way. The two devices do not give every
// point the same level: a CMYK tint between two levels is the nearest level on the CMYK device's
// plate, the level below or above on the separations' (0.25 gives 64 and 63), and colours converted
// from RGB or grey, smooth shades and anti-aliased edges differ by a level or two at some points.
// `path` is the file on disk; an empty `path` renders the source's bytes, copied to a private
// temporary folder first. Throws a Refusal: Ghostscript missing; its error
// message, for a damaged file; a page the file does not have; plates beyond the picture memory
// budget (in memory: as soon as the separations' header tells their size). Throws Stopped at once
// when asked to stop, ending Ghostscript.
Decoded RenderPage(const Source &source, const QString &path, PageFormat format,
                   const PageRender &page, const Progress &progress);

// What a PDF file's bytes tell of its spot inks, which come only from a Separation or DeviceN
// colour space, named as such. None: no name /Separation, /DeviceN or /NChannel anywhere in it,
// neither in its bytes as they are nor in a stream inflated (a name's #-codes read, its case not
// counted). SpotNamed: one of those names is there (a page of process inks alone may name one,
// /Separation /All for instance). Unknown: neither, but something was not read: an encrypted
// file; a stream that is neither an image nor a cross-reference table and is compressed
// otherwise than by Flate alone, or with parameters; a stream's dictionary it does not read;
// a stream that does not inflate whole; more to inflate than 16 times the file (64 MB at least).
enum class PdfInks { None, SpotNamed, Unknown };
PdfInks PdfSpotInks(const QByteArray &pdf);

// The plates of the PSD file Ghostscript's psdcmyk device wrote for a page: Cyan, Magenta, Yellow
// and Black, then the spot inks in the file's order, each in a Format_Grayscale8 plane of ink.
// Only that device's files are read: 8-bit CMYK, planes raw or PackBits. Throws a Refusal:
// a file cut (CutOffReason), anything else it does not hold as that device writes it
// (DamagedReason), or no memory for the plates.
QList<Plate> ReadGhostscriptPsd(const Source &source, const Progress &progress);

// The same plates, read where they lie: `descriptor` is such a file, open for reading and
// writing (Ghostscript's, in memory). Raw planes are turned into ink in the file, which is then
// mapped for reading, each plate's plane its part (rows without padding); the mapping lasts as
// long as a plane does, the descriptor need not. The page takes no memory besides the file. A
// file of PackBits planes is read as ReadGhostscriptPsd reads it. Throws as ReadGhostscriptPsd.
QList<Plate> ReadGhostscriptPsdInPlace(int descriptor, const Progress &progress);

// The plates of the PAM stream Ghostscript's pamcmyk32 device writes for a page, taken as it
// arrives: its header ("P7", WIDTH, HEIGHT, DEPTH 4, MAXVAL 255, TUPLTYPE CMYK, comments, ENDHDR),
// then each point's Cyan, Magenta, Yellow and Black, 0 for no ink, rows top to bottom. Throws
// a Refusal: a header other than that device's, or more bytes than it tells
// (DamagedReason); no memory for the plates; a stream that ended short (CutOffReason, at Finish).
class PamStream
{
public:
    // The stream's next bytes.
    void Take(const char *bytes, qint64 count);
    // Rows taken whole, of `height()` (0 until the header has come).
    qint64 rows() const { return m_rows; }
    qint64 height() const { return m_height; }
    // Cyan, Magenta, Yellow and Black, each in a Format_Grayscale8 plane of ink, once the stream
    // has ended.
    QList<Plate> Finish();

private:
    void HeaderLine(const QByteArray &line);
    void MakePlates(qint64 width, qint64 height);
    void PutRow(const uchar *points);

    // The header's line that has not all come yet, and what the lines before told.
    QByteArray m_line;
    qint64 m_headerBytes = 0;
    int m_headerLines = 0;
    struct
    {
        qint64 width = 0;
        qint64 height = 0;
        bool depth = false;
        bool maxValue = false;
        bool tupleType = false;
    } m_fields;
    QList<Plate> m_plates;
    qint64 m_width = 0;
    qint64 m_height = 0;
    qint64 m_rows = 0;
    // A row whose bytes have not all come yet.
    std::vector<uchar> m_row;
};

// One row of CMYK points (four bytes each) into the four plates' rows.
void SplitCmykRow(const uchar *from, qint64 width, uchar *cyan, uchar *magenta, uchar *yellow,
                  uchar *black);

// The device that gave a page's plates.
enum class PageDevice { Separations, Cmyk };

// For tests: the device that gave the last page's plates; and every page through the separations
// alone, as a page with spot inks goes (false: each page the quickest way).
PageDevice LastPageDevice();
void SetSeparationsOnly(bool only);
// For tests: the separations' file written in the work folder, as where the system has no
// memory files (false: in memory where it can be).
void SetSeparationsOnDisk(bool onDisk);

} // namespace picture
