/*
 * Takes no picture: each call ends in a FileError.
 */
#include "failure.h"
#include "picturesource.h"

namespace picture {

QImage ReadTiff(const Source &, const QString &fileName, const Progress &)
{
    throw FileError(fileName, UnsupportedReason());
}

} // namespace picture
