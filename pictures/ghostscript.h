#pragma once

// PDF, PostScript and EPS pages, rendered into plates by Ghostscript (`gs`), run as a separate
// program: the program is never linked, so it keeps its own licence.

#include "picturesource.h"

#include <QString>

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
// `path` is the file on disk; an empty `path` renders the source's bytes, copied to a private
// temporary folder first. Throws FileError naming `fileName`: Ghostscript missing; its error
// message, for a damaged file; a page the file does not have. Throws Stopped at once when asked
// to stop, ending Ghostscript.
Decoded RenderPage(const Source &source, const QString &path, const QString &fileName,
                   PageFormat format, const PageRender &page, const Progress &progress);

// The plates of the PSD file Ghostscript's psdcmyk device wrote for a page: Cyan, Magenta, Yellow
// and Black, then the spot inks in the file's order, each in a Format_Grayscale8 plane of ink.
// Only that device's files are read: 8-bit CMYK, planes raw or PackBits. Throws FileError naming
// `fileName`: a file cut (CutOffReason), anything else it does not hold as that device writes it
// (DamagedReason), or no memory for the plates.
QList<Plate> ReadGhostscriptPsd(const Source &source, const QString &fileName,
                                const Progress &progress);

} // namespace picture
