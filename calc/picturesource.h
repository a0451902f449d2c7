#pragma once

// The pieces that the picture readers share: where the bytes come from, how far the load has got
// and whether it must stop, and the texts of the reasons a picture is refused.

#include "picturefile.h"

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QString>

#include <atomic>
#include <functional>

class QImageReader;

namespace picture {

// The bytes of one picture file. ReadAt may be called from several threads at once.
class Source
{
public:
    virtual ~Source() = default;
    qint64 size() const { return m_size; }
    // Reads exactly `length` bytes at `offset`, or returns false.
    virtual bool ReadAt(qint64 offset, char *to, qint64 length) const = 0;
    // The same bytes as a device, for Qt's readers; not to be used while ReadAt runs elsewhere.
    virtual QIODevice &Device() = 0;

protected:
    qint64 m_size = 0;
};

// Follows and stops a load. Safe to call from the worker threads of one load.
class Progress
{
public:
    Progress(PictureProgress *shared, const PictureReadOptions &options)
        : m_shared(shared)
        , m_progressed(options.progressed)
    { }
    bool StopAsked() const
    {
        return m_shared && m_shared->stopRequested.load(std::memory_order_relaxed);
    }
    void ThrowIfStopAsked() const;
    // Reports `done` of `total`; the end (1000) is reported only when the picture is complete.
    void Report(qint64 done, qint64 total) const;
    void Finish() const;

private:
    PictureProgress *m_shared;
    const std::function<void(int)> &m_progressed;
};

// Reads forward through a source in windows of its own, so that walking a file's structure costs
// one system call per window, not one per field.
class ByteReader
{
public:
    // With `reportsProgress`, the position read up to is the load's progress.
    ByteReader(const Source &source, const Progress &progress, bool reportsProgress = false)
        : m_source(source)
        , m_progress(progress)
        , m_reportsProgress(reportsProgress)
    { }
    qint64 pos() const { return m_pos; }
    void Seek(qint64 pos) { m_pos = pos; }
    bool Skip(qint64 count);
    // The next byte, or -1 at the end of the file.
    int Next();
    // `count` bytes (at most one window), or an empty array when the file ends before them.
    QByteArray Take(qint64 count);
    // Moves to the next byte equal to `value`, returning false at the end of the file.
    bool FindByte(char value);

private:
    bool Fill(qint64 count);

    const Source &m_source;
    const Progress &m_progress;
    bool m_reportsProgress;
    QByteArray m_window;
    qint64 m_windowAt = 0;
    qint64 m_pos = 0;
};

// Reasons a picture is refused, as the person reads them.
QString CutOffReason();
QString NoMemoryReason();
QString DamagedReason();
QString UnsupportedReason();
QString ReadErrorReason();

// Whether a PNG, JPEG, GIF, TIFF or WebP file ends before its picture does. Other files, and
// most files too damaged to tell, count as whole: their readers judge them.
enum class Ending { Whole, CutOff, Damaged };
Ending FileEnding(const Source &source, const Progress &progress);

// BMP files: the readers of their own for the usual layers, and Qt's reader for the rest.
struct BmpOutcome
{
    bool handled = false; // false: not a BMP that these readers take; Qt's reader decides
    QImage picture;
};
BmpOutcome ReadBmp(Source &source, const QString &fileName, const Progress &progress,
                   const PictureReadOptions &options);

// Indices beyond a file's palette read black: an indexed picture's palette gets every entry its
// depth can index, so that nothing reads past it.
void CompletePalette(QImage &picture);

// Why Qt's reader failed, as the person reads it.
// `size` and `format` are what the reader told before it read.
QString ReasonFor(const QImageReader &reader, const QSize &size, int format);

// Qt's reader over the source, with progress and stop.
QImage ReadWithQt(Source &source, const QString &fileName, const Progress &progress,
                  const char *format = nullptr);

} // namespace picture
