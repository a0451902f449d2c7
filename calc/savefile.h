#pragma once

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
    // and leaves an older file of that name as it was.
    std::function<bool(qint64 written)> written;
};

// Saves a file, replacing an existing file of that name. The new content goes to a temporary file
// in the same folder that replaces the old one only once it is complete, so a failure leaves the
// older file byte for byte as it was. Where no temporary file can be made there (a name too long
// for the temporary's suffix, a folder that refuses new files) but the file itself may be
// written, a shorter temporary name is tried, and then the file is rewritten in place, with its
// room on the disk reserved first. Throws FileError naming the file, saying that saving failed
// and why, in the person's words.
void SaveFile(const QString &fileName, const SaveContent &content);

// The person's words for a system error number (errno).
QString SystemErrorText(int error);
