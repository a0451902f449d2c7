/*
 * Refuses any source it is given with a FileError, reading nothing.
 */
#include "failure.h"
#include "picturesource.h"

namespace picture {

QImage ReadGif(const Source &, const QString &fileName, const Progress &)
{
    throw FileError(fileName, UnsupportedReason());
}

} // namespace picture
