#pragma once

#include <QString>
#include <QStringList>

// Writes the lines as Windows-1251 text, every line ended by CR LF, no byte-order mark.
// The file is replaced only when everything was written: a failed save leaves an older file of
// that name as it was. Throws FileError naming the file and the reason, also for a character
// that has no Windows-1251 byte.
void WriteReportFile(const QString &fileName, const QStringList &lines);
