#pragma once

// The TIFF reader's handles on libtiff (readtiff.cpp and its parts only): reading through a
// picture source, and libtiff's errors and warnings kept per handle so that the reader decides
// which of them refuse the file.

#include "picturesource.h"

#include <QString>

#include <tiffio.h>

#include <memory>
#include <string>

namespace picture::tiff {

// The state of one libtiff handle: where it reads, and what libtiff said about the file.
struct Client
{
    const Source *source = nullptr;
    qint64 position = 0;
    // A read reached beyond the end of the file, or the file shrank while it loaded.
    bool cutOff = false;
    // Set once the directory is read: from then on every warning refuses.
    bool decoding = false;
    // libtiff found the lengths of the strips or tiles wrong and guessed them.
    bool guessedLengths = false;
    // The first error, or warning that refuses, in libtiff's words.
    std::string problem;
    // The bytes libtiff was to allocate for the file when the memory budget stopped it: the
    // file is then refused for want of memory, not as damaged.
    qint64 overBudget = 0;
};

// One libtiff handle over the source, with its own handlers.
class Handle
{
public:
    explicit Handle(const Source &source);
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    TIFF *get() const { return m_tiff.get(); }
    void StartDecoding() { m_client->decoding = true; }

    // Refuses the file when libtiff reported a problem or a call failed.
    void Check(bool succeeded = true) const;

private:
    bool PassesEnd() const;

    struct Closer
    {
        void operator()(TIFF *tiff) const { TIFFClose(tiff); }
    };

    std::unique_ptr<Client> m_client; // outlives the handle that reads through it
    std::unique_ptr<TIFF, Closer> m_tiff;
};

} // namespace picture::tiff
