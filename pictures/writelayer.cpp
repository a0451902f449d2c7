// A layer saved as what holds it: a picture as a BMP, plates as a separated TIFF.

#include "failure.h"
#include "picturefile.h"
#include "picturesource.h"
#include "plates.h"

void WriteLayerFile(const QString &fileName, const Layer &layer, const Progress &progress)
{
    if (!layer.hasPlates()) {
        WritePictureFile(fileName, layer.picture(), progress);
        return;
    }
    const QImage cmyk = layer.cmykPicture();
    if (!cmyk.isNull()) {
        WritePictureFile(fileName, cmyk, progress);
        return;
    }
    // The process plates still held together go as the CMYK picture's inks, the others each
    // as an ink of its own.
    const QList<Plate> &plates = layer.plates();
    QImage together;
    qsizetype first = 0;
    if (plates.size() >= 4 && IsCmykPicture(plates[0].plane)) {
        bool shared = true;
        for (int c = 0; c < 4; ++c) {
            shared = shared && plates[c].component == c
                && plates[c].plane.constBits() == plates[0].plane.constBits()
                && plates[c].name == ProcessPlateNames[size_t(c)];
        }
        if (shared) {
            together = plates[0].plane;
            first = 4;
        }
    }
    const QList<Plate> spots = plates.mid(first);
    picture::WriteTiffFile(
        fileName,
        [&](const Progress &encoding) {
            return picture::EncodePlatesTiff(together, spots, encoding);
        },
        progress);
}
