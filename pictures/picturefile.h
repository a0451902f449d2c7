#pragma once

#include "layer.h"
#include "progress.h"

#include <QImage>
#include <QString>
#include <QStringList>

// Which page of a PDF, PostScript or EPS file is read, and at what resolution (dots per inch).
// Other formats have one picture and their own resolution.
struct PageRender
{
    // The lowest resolution at which 6-point text and 0.1-point hairlines, anti-aliased, give each
    // plate's ink within 1 % of what 2400 dpi gives.
    static constexpr int DefaultDpi = 600;
    int page = 1;
    int dpi = DefaultDpi;
    bool operator==(const PageRender &other) const
    {
        return page == other.page && dpi == other.dpi;
    }
};

// Settings of the readers that tests change to reach rare paths.
struct PictureReadOptions
{
    PageRender page;
};

// Reads a layer from a picture file: BMP by a reader of our own; TIFF, PNG, JPEG, GIF and WebP
// through their formats' own libraries (libtiff, libpng, libjpeg-turbo, giflib, libwebp); a page
// of a PDF, PostScript or EPS file as plates, rendered by Ghostscript (see ghostscript.h). The
// picture holds the file's samples as they are, turned into 8-bit values by one rule per depth
// (see picturesource.h), in the holding they need: 1-bit, indexed, grey, 3-byte or 4-byte
// colour. Alpha never changes a colour: unassociated alpha and transparency keys are ignored,
// associated alpha is undone, and a point of associated alpha 0 reads white.
// Throws FileError naming the file and the reason when the file cannot be read: only regular
// files are opened; any other format is refused; a file cut off, or cut while it loads, is
// refused; every error and warning about the data from the format's library refuses it; a
// picture larger than the machine's memory is refused before it is allocated. Reports to
// `progress` from the loading threads, 1000 only once the picture is complete; throws Stopped
// when a stop is asked of it. Every pixel comes from the file or has one documented value: the
// same file always gives the same picture.
QImage ReadPictureFile(const QString &fileName, const Progress &progress = {},
                       const PictureReadOptions &options = {});

// The same from bytes in memory; `name` stands for the file in error messages.
QImage ReadPictureData(const QByteArray &bytes, const QString &name, const Progress &progress = {},
                       const PictureReadOptions &options = {});

// The layer a file holds: its picture as ReadPictureFile gives it, or, for a file of plates (a
// CMYK file; a TIFF of spot inks or of separations), its plates. ReadPictureFile refuses a file of
// plates other than exactly the four process plates: it is no picture.
Layer ReadLayerFileOnce(const QString &fileName, const Progress &progress = {},
                        const PictureReadOptions &options = {});
Layer ReadLayerData(const QByteArray &bytes, const QString &name, const Progress &progress = {},
                    const PictureReadOptions &options = {});

// Whether the picture's dots per metre are its file's own (TIFF XResolution, PNG pHYs, JPEG
// JFIF density or else EXIF resolution, BMP pixels per metre), as ReadPictureFile gives them; a
// picture read from a file without a resolution has Qt's default and answers false.
bool HasFileResolution(const QImage &picture);
bool HasFileResolution(const Layer &layer);

// The file name suffixes (lower case, without the dot) of every picture format that
// ReadPictureFile reads, for the open dialog's filter of all pictures.
QStringList ReadablePictureSuffixes();

// Writes the picture as a BMP file at its own pixel size, replacing an existing file of that
// name; the older file stays as it was until the new one is complete (see SaveFile). Throws
// FileError naming the file, saying that saving failed and why. Reports the bytes written to
// `progress`; a stop asked of it throws Stopped and leaves the older file untouched. Runs on any
// thread.
void WritePictureFile(const QString &fileName, const QImage &picture,
                      const Progress &progress = {});

// Writes a layer: a picture as WritePictureFile does; the four process plates as a CMYK TIFF; any
// other plates as a TIFF of named inks (InkSet multi-ink with InkNames). It loads back plate for
// plate. Failures, progress and stop as WritePictureFile.
void WriteLayerFile(const QString &fileName, const Layer &layer, const Progress &progress = {});

// The most memory one decoded picture may take; 0 (the default) follows the machine: what it has
// available at each load, less a margin for the rest of the system, within the process's
// address-space limit. A start-up setting, for the fuzzer.
void SetPictureMemoryBudget(qint64 bytes);

// ReadLayerFileOnce for a roller's layer: a file already loaded for another roller, and unchanged
// since (the same file, size and modification time), is not decoded again: the rollers share
// the one decoded layer. The cache does not hold a layer: its memory goes with its last holder.
// A PDF, PostScript or EPS file is read at `page`; the same file at another page or resolution
// is another layer.
Layer ReadLayerFile(const QString &fileName, const Progress &progress = {},
                    const PageRender &page = {});

// Whether the file is a PDF, PostScript or EPS file (by its first bytes), whose page and
// resolution are chosen.
bool IsPageFile(const QString &fileName);

// The pages of a PDF file, asked of Ghostscript; 1 for an EPS file; 0 for PostScript, whose pages
// are known only by running it. Throws FileError as ReadLayerFileOnce; Stopped when a stop is
// asked of `progress`.
int PageCount(const QString &fileName, const Progress &progress = {});
