#pragma once

// What the TIFF reader learns of a page from its tags (readtiff.cpp and its parts only): its
// size, how its samples are stored and coded, and the picture they become.

#include "tiffclient.h"

#include <QImage>
#include <QList>
#include <QString>

namespace picture::tiff {

// The page read and how its samples become the picture's.
struct Page
{
    tdir_t directory = 0;
    qint64 width = 0;
    qint64 height = 0;
    int bits = 8;
    bool floats = false;
    int samples = 1; // samples a pixel, extra samples included
    // Colour samples: 1 for grey and palette, 3 for RGB, 4 for CMYK plates, 0 for a page of
    // other inks alone.
    int colours = 1;
    bool separate = false; // each sample in planes of its own
    bool associated = false; // the first extra sample is associated alpha
    bool minIsWhite = false;
    bool palette = false;
    bool jpegToRgb = false; // YCbCr in JPEG: libjpeg gives RGB
    bool throughRgba = false; // other YCbCr: libtiff's RGBA interface gives RGB
    bool tiled = false;
    int compression = COMPRESSION_NONE;
    qint64 unitWidth = 0; // a strip's or a tile's pixels
    qint64 unitHeight = 0;
    QImage::Format format = QImage::Format_Invalid;
    bool separated = false; // inks: CMYK, or any others
    // A separation: grey or 1-bit read as one ink, black as full ink.
    bool inkFromGrey = false;
    QList<QRgb> colourTable {}; // Mono and Indexed8 pictures; palette colours of 16-bit indices
    // Inks other than the picture's, each a plate: its sample and its name.
    struct Ink
    {
        int sample = 0;
        QString name;
    };
    QList<Ink> spots {};
};

// "этот вид рисунка TIFF не поддерживается: <what>".
QString NotSupported(const QString &what);

// Moves to the first page that is not a reduced-resolution copy.
tdir_t FirstFullPage(const Handle &tiff);

// The page the handle is on, or a Refusal when it cannot be read as a picture.
Page Describe(const Handle &tiff, tdir_t directory);

// Settings of a handle that change what it decodes; every handle of a load gets them.
void Prepare(Handle &tiff, const Page &page);

// Codecs that fail a strip or tile they cannot fill. Strips of other codecs (rare in
// prepress: ZSTD, LZMA, LERC, WebP and the like) are decoded into zeroed memory, so that what
// one leaves unwritten reads black rather than whatever the memory held.
bool FillsWhatItDecodes(int compression);

// The page's resolution, when it has one in inches or centimetres, as the picture's.
void SetResolution(const Handle &tiff, QImage &picture);

} // namespace picture::tiff
