/*
 * Throws a FileError for every call, leaving the source unread.
 */
#include "failure.h"
#include "picturesource.h"

namespace picture {

QImage ReadJpeg(const Source &, const QString &fileName, const Progress &)
{
    throw FileError(fileName, UnsupportedReason());
}

} // namespace picture
