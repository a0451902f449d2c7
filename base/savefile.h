#pragma once

#include "progress.h"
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
};

// Saves a file, replacing an existing file of that name, which stays what it was: its owner,
// group, mode bits (set-user-ID and set-group-ID too), access control list and other extended
// attributes, its hard links. A link is written through, also one to a file that does not exist
// yet. The new content goes to a temporary file in the same folder that is given all of these
// and replaces the old one only once it is complete, so a failure leaves the older file byte for
// byte as it was. Where that cannot be done (a folder that takes no new files, an owner or group
// the saver may not give, a file with more than one link, a file that is a mount point), the
// file is written over in place:
// - its room on the disk is reserved first, or, where the disk cannot reserve room, its free
//   space is compared with the new size; a disk too full leaves the file as it was, block for
//   block;
// - a copy of the old content is kept (see OldContentCopy) until the save ends;
// - the file's first bytes say that it is being written (see IsInterruptedSave) until all the
//   rest is on the disk, so that a save cut short by a crash leaves a file that no load takes;
// - a write that fails puts the old content back from the copy.
// A named pipe or a socket is refused before anything is opened; a device is written without
// ever waiting for it. Throws FileError naming the file, saying that saving failed and why, in
// the person's words.
// `progress` is told the bytes written of the expected size. A stop asked of it throws Stopped
// and leaves an older file of that name as it was; once the old file is being written over, a
// stop is no longer honoured: the save runs to its end.
void SaveFile(const QString &fileName, const SaveContent &content, const Progress &progress = {});

// Whether a file starts as a save that writes it in place leaves it until the save ends: the
// save was cut short (a crash, a power cut), the file holds part old and part new content.
bool IsInterruptedSave(const QByteArray &firstBytes);

// Where a save writing a file in place keeps the old content until the new one is complete:
// beside the file, under its name with "~" added, or, in a folder that takes no new files, in
// ~/.local/share/inkcalc/ under the whole path with "%" for every "/". Returns the copy that
// exists, or an empty text.
QString OldContentCopy(const QString &fileName);
