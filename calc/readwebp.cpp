/*
 * Ends every call with a FileError before touching the source.
 */
#include "failure.h"
#include "picturesource.h"

namespace picture {

QImage ReadWebp(const Source &, const QString &fileName, const Progress &)
{
    throw FileError(fileName, UnsupportedReason());
}

} // namespace picture
