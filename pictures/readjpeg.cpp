// JPEG files through libjpeg-turbo. The library reads from the file through a source of our own
// and reports its errors and its warnings about the data to handlers of our own: each refuses
// the file. A libjpeg error leaves its function by longjmp, so every call into the library runs
// in a small step function below that holds no C++ object with a destructor.

#include "exifresolution.h"
#include "failure.h"
#include "picturesource.h"
#include "plates.h"

#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <cstring>
#include <exception>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

namespace picture {

namespace {

// Bytes read from the file at once.
constexpr qint64 BufferBytes = 64 * 1024;

// Legitimate progressive files have about ten scans; each scan may go over the whole picture
// again, so a small file of very many scans would keep the machine busy for long.
constexpr int MaxScans = 1000;

// Everything the library's callbacks need, reached from the decompressor's client_data. It lives
// on the heap of the calling function, never in a frame that a longjmp skips.
struct JpegState
{
    jpeg_decompress_struct cinfo {};
    jpeg_error_mgr errors {};
    jpeg_source_mgr sourceManager {};
    jpeg_progress_mgr monitor {};
    std::jmp_buf jump {};
    bool created = false;

    const Source *source = nullptr;
    const Progress *progress = nullptr;
    qint64 next = 0; // where the next read from the file starts
    // The part of the progress that the input read before the first row is, or null: a
    // multi-scan file is read whole before its first row comes out.
    const Progress *input = nullptr;

    // Why the library stopped: it jumped back with one of these set, or with a message.
    bool cutOff = false; // the file ended before the picture did
    bool stopped = false;
    bool warned = false; // a warning about the data
    bool tooManyScans = false;
    int messageCode = 0;
    char message[JMSG_LENGTH_MAX] = {};
    std::exception_ptr thrown; // from the progress callback

    unsigned char buffer[BufferBytes];
};

JpegState *StateOf(j_common_ptr cinfo)
{
    return static_cast<JpegState *>(cinfo->client_data);
}

void ErrorExit(j_common_ptr cinfo)
{
    JpegState *state = StateOf(cinfo);
    state->messageCode = cinfo->err->msg_code;
    cinfo->err->format_message(cinfo, state->message);
    std::longjmp(state->jump, 1);
}

// Warnings (level -1) are about damaged data: the library would go on and fill in what it lost,
// so the file is refused at the first. Trace messages (levels 0 and up) are ignored.
void EmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    JpegState *state = StateOf(cinfo);
    state->warned = true;
    state->messageCode = cinfo->err->msg_code;
    cinfo->err->format_message(cinfo, state->message);
    std::longjmp(state->jump, 1);
}

void InitSource(j_decompress_ptr) { }

void TermSource(j_decompress_ptr) { }

// The next piece of the file. At its end the library would be handed a made-up end of picture
// and fill the rest of the picture grey; instead the file is refused as cut off.
boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    JpegState *state = StateOf(reinterpret_cast<j_common_ptr>(cinfo));
    const qint64 size = state->source->size();
    const qint64 length = std::min(BufferBytes, size - state->next);
    if (length <= 0
        || !state->source->ReadAt(state->next, reinterpret_cast<char *>(state->buffer), length)) {
        state->cutOff = true;
        ERREXIT(cinfo, JERR_INPUT_EOF);
    }
    state->next += length;
    state->sourceManager.next_input_byte = state->buffer;
    state->sourceManager.bytes_in_buffer = size_t(length);
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count)
{
    JpegState *state = StateOf(reinterpret_cast<j_common_ptr>(cinfo));
    if (count <= 0)
        return;
    jpeg_source_mgr &manager = state->sourceManager;
    if (size_t(count) <= manager.bytes_in_buffer) {
        manager.next_input_byte += count;
        manager.bytes_in_buffer -= size_t(count);
        return;
    }
    // Past the end of the file, the next fill finds it cut off.
    state->next = std::min(state->source->size(),
                           state->next + qint64(count) - qint64(manager.bytes_in_buffer));
    manager.bytes_in_buffer = 0;
}

// Called by the library as it works through the file: a stop request, or a file of too many
// scans, ends the decoding at once; while a multi-scan file is read in, the bytes read so far
// are the progress.
void Monitor(j_common_ptr common)
{
    JpegState *state = StateOf(common);
    if (state->progress->StopAsked()) {
        state->stopped = true;
        std::longjmp(state->jump, 1);
    }
    if (state->cinfo.input_scan_number > MaxScans) {
        state->tooManyScans = true;
        std::longjmp(state->jump, 1);
    }
    if (!state->input)
        return;
    const qint64 read = state->next - qint64(state->sourceManager.bytes_in_buffer);
    bool failed = false;
    try {
        state->input->Report(read, state->source->size());
    } catch (...) {
        state->thrown = std::current_exception();
        failed = true;
    }
    if (failed)
        std::longjmp(state->jump, 1);
}

// The steps. Each returns false when the library jumped back with an error or a warning.

bool Create(JpegState *state)
{
    state->cinfo.err = jpeg_std_error(&state->errors);
    state->errors.error_exit = ErrorExit;
    state->errors.emit_message = EmitMessage;
    state->cinfo.client_data = state;
    if (setjmp(state->jump))
        return false;
    jpeg_create_decompress(&state->cinfo);
    state->created = true;
    state->cinfo.client_data = state; // jpeg_create_decompress clears the rest
    jpeg_source_mgr &manager = state->sourceManager;
    manager.init_source = InitSource;
    manager.fill_input_buffer = FillInputBuffer;
    manager.skip_input_data = SkipInputData;
    manager.resync_to_restart = jpeg_resync_to_restart;
    manager.term_source = TermSource;
    state->cinfo.src = &manager;
    state->monitor.progress_monitor = Monitor;
    state->cinfo.progress = &state->monitor;
    return true;
}

bool ReadHeader(JpegState *state)
{
    if (setjmp(state->jump))
        return false;
    jpeg_save_markers(&state->cinfo, JPEG_APP0 + 1, 0xFFFF); // EXIF, for its resolution
    jpeg_read_header(&state->cinfo, TRUE);
    return true;
}

bool CalcOutputDimensions(JpegState *state, J_COLOR_SPACE space)
{
    if (setjmp(state->jump))
        return false;
    state->cinfo.out_color_space = space;
    jpeg_calc_output_dimensions(&state->cinfo);
    return true;
}

bool Start(JpegState *state)
{
    if (setjmp(state->jump))
        return false;
    jpeg_start_decompress(&state->cinfo);
    return true;
}

bool ReadRow(JpegState *state, JSAMPROW row)
{
    if (setjmp(state->jump))
        return false;
    JSAMPROW rows[1] = {row};
    return jpeg_read_scanlines(&state->cinfo, rows, 1) == 1;
}

bool Finish(JpegState *state)
{
    if (setjmp(state->jump))
        return false;
    return jpeg_finish_decompress(&state->cinfo) == TRUE;
}

// Owns the library's state and frees it however the read ends.
class Decompressor
{
public:
    Decompressor()
        : m_state(new JpegState)
    { }
    ~Decompressor()
    {
        if (m_state->created)
            jpeg_destroy_decompress(&m_state->cinfo);
    }
    Decompressor(const Decompressor &) = delete;
    Decompressor &operator=(const Decompressor &) = delete;
    JpegState *operator->() const { return m_state.get(); }
    JpegState *get() const { return m_state.get(); }

private:
    std::unique_ptr<JpegState> m_state;
};

// Why a step failed, as the exception the caller gets.
[[noreturn]] void Refuse(const JpegState &state)
{
    if (state.thrown)
        std::rethrow_exception(state.thrown);
    if (state.stopped)
        throw Stopped();
    if (state.cutOff)
        throw Refusal(CutOffReason());
    if (state.tooManyScans) {
        throw Refusal(QStringLiteral("%1: в файле JPEG больше %2 проходов")
                          .arg(DamagedReason())
                          .arg(MaxScans));
    }
    if (!state.warned
        && (state.messageCode == JERR_OUT_OF_MEMORY || state.messageCode == JERR_NO_BACKING_STORE))
        throw Refusal(NoMemoryReason());
    throw Refusal(LibraryReason("libjpeg", QString::fromLocal8Bit(state.message)));
}

} // namespace

QImage ReadJpeg(const Source &source, const Progress &progress)
{
    progress.ThrowIfStopAsked();
    const Decompressor jpeg;
    jpeg->source = &source;
    jpeg->progress = &progress;
    if (!Create(jpeg.get()) || !ReadHeader(jpeg.get()))
        Refuse(*jpeg.get());
    jpeg_decompress_struct &cinfo = jpeg->cinfo;

    // A Huffman-coded file spends at least one bit on the DC coefficient of every 8 x 8 block of
    // every component: a header claiming more blocks than the file has bits lies, and is refused
    // before anything of that size is allocated. Arithmetic coding can spend less; such a file
    // is held to the machine's memory only.
    if (!cinfo.arith_code) {
        qint64 blocks = 0;
        for (int c = 0; c < cinfo.num_components; ++c) {
            blocks += qint64(cinfo.comp_info[c].width_in_blocks)
                * qint64(cinfo.comp_info[c].height_in_blocks);
        }
        if (blocks > 8 * source.size()) {
            throw Refusal(
                QStringLiteral("размер рисунка в его заголовке больше, чем вмещает файл"));
        }
    }

    QImage::Format format = QImage::Format_RGB888;
    J_COLOR_SPACE space = JCS_RGB;
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        format = QImage::Format_Grayscale8;
        space = JCS_GRAYSCALE;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        break;
    case JCS_CMYK:
    case JCS_YCCK: // the library turns YCCK into CMYK
        format = QImage::Format_RGBA8888;
        space = JCS_CMYK;
        break;
    default:
        throw Refusal(QStringLiteral("этот вид рисунка JPEG не поддерживается"));
    }
    if (!CalcOutputDimensions(jpeg.get(), space))
        Refuse(*jpeg.get());
    QImage picture = NewPicture(cinfo.output_width, cinfo.output_height, format);
    // The EXIF block's resolution, read while libjpeg holds the block; a JFIF density, below,
    // comes first.
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        const auto exif = ExifDotsPerMetre(
            QByteArray(reinterpret_cast<const char *>(m->data), qsizetype(m->data_length)));
        if (m->marker == JPEG_APP0 + 1 && exif) {
            picture.setDotsPerMeterX(qRound(exif->first));
            picture.setDotsPerMeterY(qRound(exif->second));
            break;
        }
    }
    // Multi-scan files keep every coefficient of the picture while they are read in: the library
    // may take what the machine's memory leaves beside the picture, and refuses beyond it (it
    // has no backing store) rather than allocating it.
    cinfo.mem->max_memory_to_use
        = long(std::max<qint64>(64 * 1024 * 1024, PictureMemoryBudget() - picture.sizeInBytes()));
    // A multi-scan file: its input is the first half of the progress, its rows the second.
    const bool multiScan = jpeg_has_multiple_scans(&cinfo);
    const Progress input = progress.Part(0, multiScan ? 500 : 0);
    const Progress rows = progress.Part(multiScan ? 500 : 0, 1000);
    jpeg->input = multiScan ? &input : nullptr;
    if (!Start(jpeg.get()))
        Refuse(*jpeg.get());
    jpeg->input = nullptr;
    if (cinfo.output_width != JDIMENSION(picture.width())
        || cinfo.output_height != JDIMENSION(picture.height())
        || cinfo.output_components
            != (format == QImage::Format_Grayscale8     ? 1
                    : format == QImage::Format_RGBA8888 ? 4
                                                        : 3))
        throw Refusal(DamagedReason());
    // CMYK is kept as its plates. Files with Adobe's marker (Photoshop and the layout programs
    // that follow it) store each plate inverted, 0 for full ink.
    const bool plates = format == QImage::Format_RGBA8888;
    const bool inverted = plates && cinfo.saw_Adobe_marker;
    if (plates)
        MarkAsPlates(picture);

    const qint64 height = picture.height();
    const qint64 usedBytes = qint64(picture.width()) * cinfo.output_components;
    for (qint64 y = 0; y < height; ++y) {
        progress.ThrowIfStopAsked();
        uchar *line = picture.scanLine(int(y));
        if (!ReadRow(jpeg.get(), line))
            Refuse(*jpeg.get());
        if (inverted) {
            for (qint64 i = 0; i < usedBytes; ++i)
                line[i] = uchar(255 - line[i]);
        }
        rows.Report(y + 1, height);
    }
    // Reads on to the end of the picture: a file without it is cut off.
    if (!Finish(jpeg.get()))
        Refuse(*jpeg.get());

    if (cinfo.saw_JFIF_marker && cinfo.X_density > 0 && cinfo.Y_density > 0
        && (cinfo.density_unit == 1 || cinfo.density_unit == 2)) {
        const double metre = cinfo.density_unit == 1 ? 1 / 0.0254 : 100.0; // per inch, per cm
        picture.setDotsPerMeterX(qRound(cinfo.X_density * metre));
        picture.setDotsPerMeterY(qRound(cinfo.Y_density * metre));
    }
    return picture;
}

} // namespace picture
