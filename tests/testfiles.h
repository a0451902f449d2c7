#pragma once

// Files the tests write for the program to read.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "failure.h"

#include <functional>

// Writes `bytes` to the file `path`, replacing one of that name, and gives the path back. A test
// cannot go on without its file.
inline QString WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A test's own folder, removed with the test, for the files it writes.
class TestFiles
{
protected:
    // Writes the file `name` in the folder (see WriteFile) and gives its path.
    QString Write(const QString &name, const QByteArray &bytes) const
    {
        return WriteFile(m_dir.filePath(name), bytes);
    }

    QTemporaryDir m_dir;
};

// The message of the failure `work` throws (a FileError, or any Failure with
// FailureOf<Failure>), or an empty text when it throws none.
template<class Caught = FileError> QString FailureOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const Caught &failure) {
        return failure.message();
    }
    return {};
}

// The readers' words for a file cut off before or while it loads.
inline const QString CutOff = QStringLiteral("файл обрезан");
