#pragma once

#include <QByteArray>

#include <optional>
#include <utility>

namespace picture {

// The resolution an EXIF block gives (the bytes of a JPEG APP1 marker, from "Exif\0\0" on):
// XResolution and YResolution of its first directory in dots per metre, by its ResolutionUnit
// (inch when not given, or centimetre). None when the block holds no usable resolution.
std::optional<std::pair<double, double>> ExifDotsPerMetre(const QByteArray &block);

} // namespace picture
