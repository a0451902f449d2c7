// libtiff read through a picture source, its errors and warnings kept per handle.

#include "tiffclient.h"

#include "failure.h"


#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <new>

namespace picture::tiff {

namespace {

tmsize_t ReadProc(thandle_t handle, void *to, tmsize_t size)
{
    auto *client = static_cast<Client *>(handle);
    if (size <= 0)
        return 0;
    const qint64 available = std::max<qint64>(0, client->source->size() - client->position);
    const qint64 length = std::min<qint64>(size, available);
    if (length < size)
        client->cutOff = true;
    if (length > 0 && !client->source->ReadAt(client->position, static_cast<char *>(to), length)) {
        client->cutOff = true;
        return 0;
    }
    client->position += length;
    return tmsize_t(length);
}

tmsize_t WriteProc(thandle_t, void *, tmsize_t)
{
    return 0;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    auto *client = static_cast<Client *>(handle);
    const qint64 base = whence == SEEK_SET ? 0
        : whence == SEEK_CUR               ? client->position
        : whence == SEEK_END               ? client->source->size()
                                           : -1;
    // Offsets back from the current place or the end come as their two's complement.
    const toff_t target = toff_t(base) + offset;
    if (base < 0 || target > toff_t(std::numeric_limits<qint64>::max()))
        return toff_t(-1);
    client->position = qint64(target);
    return target;
}

int CloseProc(thandle_t)
{
    return 0;
}

toff_t SizeProc(thandle_t handle)
{
    return toff_t(static_cast<Client *>(handle)->source->size());
}

// The file is read through the source only, never mapped.
int MapProc(thandle_t, void **, toff_t *)
{
    return 0;
}

void UnmapProc(thandle_t, void *, toff_t) { }

std::string Words(const char *module, const char *format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    return module && *module ? std::string(module) + ": " + text : std::string(text);
}

bool Contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

// Whether a warning refuses the file. Once the pixels are being decoded, every warning does,
// but three that name a way of writing that libtiff reads correctly. While the directory is
// read, those about the places and sizes of strips and tiles refuse (libtiff then guesses them,
// and would read pixels from wherever it guessed), as do those of the JPEG codecs (they look at
// the first strip's data); the others are about tags that the picture does not use.
bool Refuses(const Client &client, const char *module, const std::string &words)
{
    // A last JPEG strip coded whole is a warning of its own ("JPEG strip size exceeds");
    // libtiff calls any other strip or tile larger than its rows an error ("JPEG strip/tile
    // size exceeds") and refuses it.
    for (const char *harmless : {"Old-style LZW codes", "Deprecated and troublesome old-style JPEG",
                                 "JPEG strip size exceeds expected dimensions"}) {
        if (Contains(words, harmless))
            return false;
    }
    if (client.decoding)
        return true;
    if (module && Contains(module, "JPEG"))
        return true;
    for (const char *tag : {"StripByteCounts", "StripOffsets", "TileByteCounts", "TileOffsets"}) {
        if (Contains(words, tag))
            return true;
    }
    return false;
}

// The bytes of libtiff's "Memory allocation of N bytes is beyond the M byte limit defined in
// open options", or 0 for any other message.
qint64 OverBudget(const std::string &words)
{
    unsigned long long bytes = 0;
    const std::size_t at = words.find("Memory allocation of ");
    if (at == std::string::npos || !Contains(words, "byte limit")
        || std::sscanf(words.c_str() + at, "Memory allocation of %llu bytes", &bytes) != 1)
        return 0;
    return qint64(std::min<unsigned long long>(bytes, std::numeric_limits<qint64>::max()));
}

int OnError(TIFF *, void *user, const char *module, const char *format, va_list args)
{
    auto *client = static_cast<Client *>(user);
    if (client->problem.empty()) {
        std::string words = Words(module, format, args);
        client->overBudget = OverBudget(words);
        // Fewer ink names than inks is an error to libtiff, which keeps the names it has; the
        // inks without a name are named by their place.
        const bool inkNames = Contains(words, "Tag InkNames") || Contains(words, "NumberOfInks");
        if (client->decoding || !inkNames)
            client->problem = std::move(words);
    }
    return 1; // handled: nothing goes to libtiff's global handlers
}

int OnWarning(TIFF *, void *user, const char *module, const char *format, va_list args)
{
    auto *client = static_cast<Client *>(user);
    if (client->problem.empty()) {
        std::string words = Words(module, format, args);
        if (Refuses(*client, module, words)) {
            client->guessedLengths = Contains(words, "ByteCounts");
            client->problem = std::move(words);
        }
    }
    return 1;
}

} // namespace

Handle::Handle(const Source &source)
    : m_client(std::make_unique<Client>())
{
    m_client->source = &source;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, m_client.get());
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, m_client.get());
    // A damaged tag that claims more memory than the machine has is an error, not an attempt to
    // allocate it.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options,
                                        tmsize_t(std::max<qint64>(1, PictureMemoryBudget())));
    m_tiff.reset(TIFFClientOpenExt("", "rm", m_client.get(), ReadProc, WriteProc, SeekProc,
                                   CloseProc, SizeProc, MapProc, UnmapProc, options));
    TIFFOpenOptionsFree(options);
    Check(m_tiff != nullptr);
}

void Handle::Check(bool succeeded) const
{
    if (m_client->cutOff || (m_client->guessedLengths && PassesEnd()))
        throw Refusal(CutOffReason());
    if (m_client->overBudget > 0)
        throw Refusal(NoMemoryReason(m_client->overBudget, PictureMemoryBudget()));
    if (!m_client->problem.empty()) {
        throw Refusal(LibraryReason("libtiff", QString::fromLocal8Bit(m_client->problem)));
    }
    if (!succeeded)
        throw Refusal(DamagedReason());
}

// Whether a strip or tile, as long as libtiff guessed it, lies beyond the end of the file: for
// uncompressed pixels the guess is their length, and then the file is cut off.
bool Handle::PassesEnd() const
{
    TIFF *const tiff = m_tiff.get();
    if (!tiff)
        return false;
    const uint64_t size = uint64_t(m_client->source->size());
    const uint32_t striles = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    for (uint32_t i = 0; i < striles; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tiff, i);
        if (offset > size || TIFFGetStrileByteCount(tiff, i) > size - offset)
            return true;
    }
    return false;
}

} // namespace picture::tiff
