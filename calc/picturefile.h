#pragma once

#include <QImage>
#include <QString>

// Reads a picture file in any format this Qt reads (BMP of every depth included), keeping the
// pixels in the format the file gives them: the coverage scan reads indexed, monochrome and
// true-colour layers directly, and a layer of hundreds of megapixels must not double in memory.
// Throws FileError naming the file and the reason when the file cannot be read.
// A header that claims more pixels than the file's bytes can hold is refused before anything is
// allocated for them.
QImage ReadPictureFile(const QString &fileName);

// The same from bytes in memory; `name` stands for the file in error messages.
QImage ReadPictureData(const QByteArray &bytes, const QString &name);

// Writes the picture as a BMP file at its own pixel size, replacing an existing file of that
// name. The old file stays intact until the new one is complete. Throws FileError on failure.
void WritePictureFile(const QString &fileName, const QImage &picture);
