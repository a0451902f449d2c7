#pragma once

// JPEG files written through libjpeg's own compressor, so the tests of picture loading do not
// lean on Qt or on the reader under test.

#include <QByteArray>
#include <QRandomGenerator>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

[[noreturn]] inline void FailJpeg(j_common_ptr cinfo)
{
    char message[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, message);
    qFatal("libjpeg in the test: %s", message);
}

struct Settings
{
    bool adobeMarker = true; // CMYK and YCCK: Adobe's marker, with its inverted plates
    int width = 37; // not a multiple of the blocks, so edges are partial
    int height = 29;
    J_COLOR_SPACE input = JCS_RGB;
    J_COLOR_SPACE stored = JCS_YCbCr;
    bool progressive = false;
    bool arithmetic = false;
    bool fullChroma = false; // 4:4:4 instead of 4:2:0
    int restartRows = 0;
    int quality = 90;
};

inline int ComponentsOf(J_COLOR_SPACE space)
{
    return space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
}

// A picture with detail everywhere, so that every part of the file matters.
inline QByteArray Compress(const Settings &settings)
{
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors);
    errors.error_exit = FailJpeg;
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(settings.width);
    cinfo.image_height = JDIMENSION(settings.height);
    cinfo.input_components = ComponentsOf(settings.input);
    cinfo.in_color_space = settings.input;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, settings.stored);
    jpeg_set_quality(&cinfo, settings.quality, TRUE);
    if (settings.fullChroma) {
        for (int c = 0; c < cinfo.num_components; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    }
    if (settings.progressive)
        jpeg_simple_progression(&cinfo);
    if (settings.stored == JCS_CMYK)
        cinfo.write_Adobe_marker = settings.adobeMarker ? TRUE : FALSE;
    cinfo.arith_code = settings.arithmetic ? TRUE : FALSE;
    cinfo.restart_in_rows = settings.restartRows;
    jpeg_start_compress(&cinfo, TRUE);
    const int components = cinfo.input_components;
    QRandomGenerator random(quint32(settings.width * 7 + settings.height));
    QByteArray row(settings.width * components, Qt::Uninitialized);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < settings.width; ++x) {
            for (int c = 0; c < components; ++c) {
                row[x * components + c] = char(x * 5 + y * 3 + c * 80 + int(random.bounded(24))
                                               + (x / 8 + y / 8) % 2 * 90);
            }
        }
        JSAMPROW rows[1] = {reinterpret_cast<JSAMPROW>(row.data())};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    const QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(size));
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}
