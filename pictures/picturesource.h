#pragma once

// The pieces that the picture readers share: where the bytes come from, and the texts of the
// reasons a picture is refused.

#include "failure.h"
#include "layer.h"
#include "picturefile.h"
#include "samples.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace picture {

// The bytes of one picture file. ReadAt may be called from several threads at once.
class Source
{
public:
    virtual ~Source() = default;
    qint64 size() const { return m_size; }
    // Reads exactly `length` bytes at `offset`, or returns false (a file cut while it loads).
    virtual bool ReadAt(qint64 offset, char *to, qint64 length) const = 0;

protected:
    qint64 m_size = 0;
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

// Reads a source front to back for a library that asks for a few bytes at a time (chunk headers,
// checksums), through windows of its own.
class WindowedReader
{
public:
    explicit WindowedReader(const Source &source, qint64 windowBytes = 64 * 1024)
        : m_source(source)
        , m_window(size_t(windowBytes))
    { }
    // The next `length` bytes, or false when the file ends or cannot be read before them.
    bool Read(char *to, qint64 length);
    qint64 pos() const { return m_pos; }

private:
    const Source &m_source;
    std::vector<char> m_window;
    qint64 m_windowAt = 0;
    qint64 m_windowLength = 0;
    qint64 m_pos = 0;
};

// A regular file on disk as a source; FileError naming `path` when it cannot be opened.
std::unique_ptr<Source> OpenFileSource(const QString &path);

// A file read through a descriptor it does not own, with pread(), so that threads read at once;
// `size` is its size as the caller found it.
class DescriptorSource : public Source
{
public:
    DescriptorSource(int descriptor, qint64 size)
        : m_descriptor(descriptor)
    {
        m_size = size;
    }
    bool ReadAt(qint64 offset, char *to, qint64 length) const override;

protected:
    int m_descriptor;
};

// Bytes in memory as a source.
class MemorySource : public Source
{
public:
    explicit MemorySource(const QByteArray &bytes)
        : m_bytes(bytes)
    {
        m_size = bytes.size();
    }
    bool ReadAt(qint64 offset, char *to, qint64 length) const override;

private:
    QByteArray m_bytes;
};

// A reader's refusal of the file it reads, for a reason as the person reads it. The readers do
// not know the file by name: the one place that calls them (ReadLayerFileOnce, ReadLayerData)
// names it, as a FileError.
class Refusal : public Failure
{
public:
    using Failure::Failure;
};

// Reasons a picture is refused, as the person reads them.
QString CutOffReason();
QString NoMemoryReason();
// The same with what the picture needs and what the budget allows.
QString NoMemoryReason(qint64 needed, qint64 budget);
QString DamagedReason();
QString UnsupportedReason();
QString ReadErrorReason();
// A reason given by a format's own library, as a damaged file: "данные рисунка повреждены
// (libpng: …)". The library's words are kept for whoever looks into the file.
QString LibraryReason(const char *library, const QString &message);

// The most memory one decoded picture, or a library's buffers for it, may take now: the budget
// set for the process (SetPictureMemoryBudget), else what the machine has available less a
// margin, within the process's address-space limit. Looked up at each load.
qint64 PictureMemoryBudget();

// A new picture of the decoded size, or a Refusal for want of memory (NoMemoryReason) when the
// machine's memory cannot hold it: told before anything is allocated, whatever the file claims.
// The bytes past each row's points are zero; the points are the reader's to write. Every reader
// takes its picture and its plates' planes from here, once it has read what its file holds.
QImage NewPicture(qint64 width, qint64 height, QImage::Format format);

// Asks for 2 MB pages for the picture's memory. A layer's first write to fresh memory costs a
// page fault every 4 KB: measured in fresh processes, a 400-megapixel BMP loaded in 0.4-1.7 s
// with 2 MB pages and 2.4-3.2 s without (bench_firsttouch).
void PreferLargePages(QImage &picture);

// Associated (premultiplied) alpha undone at the sample's own precision (`max` is 2^n - 1):
// round(c x max / a), at most max. A point of alpha 0 holds no colour and reads white: max.
constexpr quint32 Unpremultiply(quint32 colour, quint32 alpha, quint32 max)
{
    if (alpha == 0)
        return max;
    const quint64 straight = (2 * quint64(colour) * max + alpha) / (2 * quint64(alpha));
    return quint32(straight < max ? straight : max);
}

// What a reader gives: a picture, or the CMYK picture of the four process plates (plates.h), and
// any further plates (spot inks, or every plate of a file of plates, `picture` then null), each in
// a plane of its own of the layer's size. Nothing else holds their memory yet.
struct Decoded
{
    QImage picture;
    QList<Plate> spots;
};

// Each format's reader: the picture the file holds, or a Refusal. Every error and every warning
// about the data that the format's library reports refuses the file. They report progress and
// throw Stopped when asked to stop. What every picture needs once decoded (its palette filled
// up, its resolution marked as the file's own or not) is done after them, in one place.
QImage ReadBmp(const Source &source, const Progress &progress);
Decoded ReadTiff(const Source &source, const Progress &progress);
QImage ReadPng(const Source &source, const Progress &progress);
QImage ReadJpeg(const Source &source, const Progress &progress);
QImage ReadGif(const Source &source, const Progress &progress);
QImage ReadWebp(const Source &source, const Progress &progress);

// A CMYK layer as a separated TIFF file (8-bit plates, InkSet CMYK, LZW), built in memory.
// Reports the rows encoded to `progress`; a stop asked of it throws Stopped.
QByteArray EncodeCmykTiff(const QImage &picture, const Progress &progress = {});
// A layer of plates the same way: the CMYK picture's four plates (when not null) and `spots`
// (each Format_Grayscale8, Format_Mono or a component of a CMYK picture), all of one size.
// Only the CMYK picture: as EncodeCmykTiff. Otherwise InkSet multi-ink, one 8-bit ink a plate
// named by InkNames (Cyan, Magenta, Yellow and Black first for the CMYK picture's), 1-bit
// planes as 0 and 255; the resolution the first plate's.
QByteArray EncodePlatesTiff(const QImage &cmykPicture, const QList<Plate> &spots,
                            const Progress &progress = {});

// Saves a TIFF file that `encode` makes in memory (the first half of the progress), as
// WritePictureFile saves: FileError naming the file, Stopped when asked to stop.
void WriteTiffFile(const QString &fileName,
                   const std::function<QByteArray(const Progress &encoding)> &encode,
                   const Progress &progress);

} // namespace picture
