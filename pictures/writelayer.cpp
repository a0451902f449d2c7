#include "failure.h"
#include "picturefile.h"

void WriteLayerFile(const QString &fileName, const Layer &layer, PictureProgress *progress)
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
    throw FileError(fileName, QStringLiteral("сохранить не удалось: такие формы красок сохранить "
                                             "нельзя"));
}
