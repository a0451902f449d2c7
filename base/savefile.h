#pragma once

#include "systemerror.h"

#include <QString>

#include <functional>

class QIODevice;

// What a save writes, and how it follows the writing.
struct SaveContent
{
    // Writes the whole content into the device. Returns an empty text when it could, or why not
    // (the device's own failures are read by the save itself).
    std::function<QString(QIODevice &device)> write;
    // The size the file will have, when known beforehand; -1 when not.
    qint64 expectedSize = -1;
    // Told the bytes written so far; returning false asks to stop. A stopped save throws Stopped
    // and leaves an older file of that name as it was. Once the old file is being written over
    // (see SaveFile) a stop is no longer honoured: the save runs to its end.
    std::function<bool(qint64 written)> written;
};

// Saves a file, replacing an existing file of that name, which stays what it was: its owner,
// group, mode bits (set-user-ID and set-group-ID too), access control list and other extended
// attributes, its hard links. The new content goes to a temporary file in the same folder that
// is given all of these and replaces the old one only once it is complete, so a failure leaves
// the older file byte for byte as it was. Where that cannot be done (a folder that takes no new
// files, an owner or group the saver may not give, a file with more than one link), the file is
// written over in place, its room on the disk reserved first: a disk too full for the new
// content leaves it as it was; a write that still fails (on a disk that cannot reserve room,
// say) leaves only the new bytes written so far, and the message says that the old content is
// lost.
// A named pipe or a socket is refused before anything is opened; a device is written without
// ever waiting for it. Throws FileError naming the file, saying that saving failed and why, in
// the person's words.
void SaveFile(const QString &fileName, const SaveContent &content);
