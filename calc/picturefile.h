#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// How far a picture load or save has got, and whether the person asked to stop it. The work runs
// off the window's thread: it writes `permille` (0 to 1000) and reads `stopRequested`; the window
// does the opposite. When it sees the request, the work throws Stopped and changes nothing.
struct PictureProgress
{
    std::atomic<int> permille {0};
    std::atomic<bool> stopRequested {false};
};

// Settings of the readers that tests and the fuzzer change to reach rare paths with small files.
struct PictureReadOptions
{
    // BMP layers of more pixels than Qt's reader takes (16384 x 16384) in a layout that only Qt
    // decodes are read in bands of rows.
    qint64 bandPixels = qint64(16384) * 16384;
    // Bytes of pixels a band holds at most.
    qint64 bandBytes = 64 * 1024 * 1024;
    // Called, from the loading threads, each time the progress advances (0 to 999).
    std::function<void(int permille)> progressed;
};

// Reads a picture file in any format this Qt reads (BMP of every depth included), keeping the
// pixels in the format the file gives them: the coverage scan reads indexed, monochrome and
// true-colour layers directly, and a layer of hundreds of megapixels must not double in memory.
// Throws FileError naming the file and the reason when the file cannot be read: only regular
// files are opened, a cut-off file is refused, and a header that claims more pixels than the
// file's bytes can hold is refused before anything is allocated for them. Throws Stopped when
// `progress` asks to stop. Every pixel comes from the file, or, where a run-length BMP ends its
// picture early, is palette index 0: the same file always gives the same picture.
QImage ReadPictureFile(const QString &fileName, PictureProgress *progress = nullptr,
                       const PictureReadOptions &options = {});

// The same from bytes in memory; `name` stands for the file in error messages.
QImage ReadPictureData(const QByteArray &bytes, const QString &name,
                       PictureProgress *progress = nullptr, const PictureReadOptions &options = {});

// The file name suffixes (lower case, without the dot) of every picture format that
// ReadPictureFile reads on this machine, for the open dialog's filter of all pictures.
QStringList ReadablePictureSuffixes();

// Writes the picture as a BMP file at its own pixel size, replacing an existing file of that
// name; the older file stays as it was until the new one is complete (see SaveFile). Throws
// FileError naming the file, saying that saving failed and why. Reports the bytes written in
// `progress`; a stop request throws Stopped and leaves the older file untouched. Runs on any
// thread.
void WritePictureFile(const QString &fileName, const QImage &picture,
                      PictureProgress *progress = nullptr);
