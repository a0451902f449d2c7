#include "savefile.h"

#include "failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where in a save a system call failed: the same error number means different things to the
// person when creating the file and when writing it.
enum class Stage { Create, Write };

struct SaveFailure
{
    Stage stage;
    int error; // errno at the failing call; 0 when the content itself could not be written
    QString reason; // set when error is 0
};

struct SaveStopped
{
};

// Writes straight to a file descriptor, so that the error number of a failed write is read
// right after the call that failed, before anything else can change it.
class DescriptorDevice : public QIODevice
{
public:
    DescriptorDevice(int descriptor, const SaveContent &content, bool stoppable)
        : m_descriptor(descriptor)
        , m_content(content)
        , m_stoppable(stoppable)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    int error() const { return m_error; }
    bool stopped() const { return m_stopped; }

protected:
    qint64 readData(char *, qint64) override { return -1; }

    qint64 writeData(const char *data, qint64 length) override
    {
        if (m_error != 0 || m_stopped)
            return -1;
        for (qint64 done = 0; done < length;) {
            const ssize_t count = ::write(m_descriptor, data + done, size_t(length - done));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0) {
                m_error = count < 0 ? errno : ENOSPC;
                return -1;
            }
            done += count;
        }
        m_written += length;
        if (m_content.written && !m_content.written(m_written) && m_stoppable) {
            m_stopped = true;
            return -1;
        }
        return length;
    }

private:
    int m_descriptor;
    const SaveContent &m_content;
    bool m_stoppable;
    int m_error = 0;
    bool m_stopped = false;
    qint64 m_written = 0;
};

bool IsRegularFile(const struct stat &status)
{
    return S_ISREG(status.st_mode);
}

// Writes the content to an open file and makes sure it reached the disk: a disk that runs out
// of room only when the data is flushed says so at fsync, not at write.
void WriteContent(int descriptor, const SaveContent &content, bool stoppable)
{
    DescriptorDevice device(descriptor, content, stoppable);
    const QString reason = content.write ? content.write(device) : QString();
    if (device.stopped())
        throw SaveStopped();
    if (device.error() != 0)
        throw SaveFailure {Stage::Write, device.error(), {}};
    if (!reason.isEmpty())
        throw SaveFailure {Stage::Write, 0, reason};
    if (content.written && stoppable && !content.written(device.pos()))
        throw SaveStopped();
    // Devices and pipes cannot be synced; that is not a failure of the save.
    if (::fsync(descriptor) != 0 && errno != EINVAL && errno != ENOTSUP)
        throw SaveFailure {Stage::Write, errno, {}};
}

// The usual way: QSaveFile's temporary file, renamed over the old one on commit.
void SaveThroughTemporary(const QString &fileName, const SaveContent &content)
{
    QSaveFile file(fileName);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw SaveFailure {Stage::Create, errno != 0 ? errno : EIO, {}};
    try {
        WriteContent(int(file.handle()), content, true);
    } catch (...) {
        file.cancelWriting(); // the temporary file goes with the object
        throw;
    }
    errno = 0;
    if (!file.commit())
        throw SaveFailure {Stage::Create, errno != 0 ? errno : EIO, {}};
}

// The same with a temporary name of our own, short enough for any file name.
void SaveThroughShortTemporary(const QByteArray &target, const struct stat *existing,
                               const SaveContent &content)
{
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash >= 0 ? target.left(slash + 1) : QByteArray();
    QByteArray temporary;
    int descriptor = -1;
    for (int attempt = 0; descriptor < 0; ++attempt) {
        temporary = folder + ".~inkcalc"
            + QByteArray::number(QRandomGenerator::global()->bounded(1 << 30), 36);
        // Unreadable to others until it has the old file's permissions.
        descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                            existing ? 0600 : 0666);
        if (descriptor < 0 && (errno != EEXIST || attempt >= 100))
            throw SaveFailure {Stage::Create, errno, {}};
    }
    try {
        if (existing)
            ::fchmod(descriptor, existing->st_mode & 07777);
        WriteContent(descriptor, content, true);
        if (::close(descriptor) != 0) {
            descriptor = -1;
            throw SaveFailure {Stage::Write, errno, {}};
        }
        descriptor = -1;
        if (::rename(temporary.constData(), target.constData()) != 0)
            throw SaveFailure {Stage::Create, errno, {}};
    } catch (...) {
        if (descriptor >= 0)
            ::close(descriptor);
        ::unlink(temporary.constData());
        throw;
    }
}

// The last way, for a file that may be written in a folder that takes no new files. The old
// content is lost as soon as writing starts; so the room for the new content is claimed first,
// and a disk too full for it leaves the old file as it was. The file is emptied before writing,
// so a write that still fails leaves a cut-off file, which is refused when read, never a mix of
// old and new bytes. A stop request is not honoured once writing has begun.
void SaveInPlace(const QByteArray &target, const SaveContent &content)
{
    if (content.written && !content.written(0))
        throw SaveStopped();
    const int descriptor = ::open(target.constData(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw SaveFailure {Stage::Write, errno, {}};
    try {
        struct stat status
        {
        };
        const bool regular = ::fstat(descriptor, &status) == 0 && IsRegularFile(status);
        if (regular && content.expectedSize > 0
            && ::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, content.expectedSize) != 0
            && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
            throw SaveFailure {Stage::Write, errno, {}};
        }
        if (regular && ::ftruncate(descriptor, 0) != 0)
            throw SaveFailure {Stage::Write, errno, {}};
        WriteContent(descriptor, content, false);
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    if (::close(descriptor) != 0)
        throw SaveFailure {Stage::Write, errno, {}};
}

// Whether QSaveFile's temporary name (the file's name and ".XXXXXX") is longer than the folder
// allows.
bool TemporaryNameTooLong(const QByteArray &target)
{
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? target.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    long nameMax = ::pathconf(folder.constData(), _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = NAME_MAX;
    return target.size() - (slash + 1) + 7 > nameMax;
}

bool RefusesNewFiles(int error)
{
    return error == EACCES || error == EPERM || error == ENAMETOOLONG;
}

QString FailureText(const QString &fileName, const SaveFailure &failure)
{
    if (failure.error == 0)
        return failure.reason;
    switch (failure.error) {
    case ENOENT:
        // A folder of the system's own (/proc) says so for every new name.
        if (QFileInfo(fileName).absoluteDir().exists())
            return QStringLiteral("в этой папке нельзя создавать файлы");
        return QStringLiteral("папка, в которой он должен быть, не существует");
    case EACCES:
    case EPERM:
        return failure.stage == Stage::Create
            ? QStringLiteral("нет прав на создание файлов в этой папке")
            : QStringLiteral("нет прав на запись в этот файл");
    default:
        return SystemErrorText(failure.error);
    }
}

void Save(const QString &fileName, const SaveContent &content)
{
    if (fileName.isEmpty())
        throw SaveFailure {Stage::Create, 0, QStringLiteral("не указано имя файла")};
    QByteArray target = QFile::encodeName(fileName);
    struct stat status
    {
    };
    const bool exists = ::stat(target.constData(), &status) == 0;
    if (!exists && errno != ENOENT)
        throw SaveFailure {Stage::Create, errno, {}};
    if (exists && S_ISDIR(status.st_mode))
        throw SaveFailure {Stage::Create, EISDIR, {}};
    if (exists && ::access(target.constData(), W_OK) != 0)
        throw SaveFailure {Stage::Write, errno, {}};
    // A device or a pipe is written, never replaced by a file of that name.
    if (exists && !IsRegularFile(status)) {
        SaveInPlace(target, content);
        return;
    }
    if (exists) {
        // A link is followed, as QSaveFile does: the file it points to gets the new content.
        const QString canonical = QFileInfo(fileName).canonicalFilePath();
        if (!canonical.isEmpty())
            target = QFile::encodeName(canonical);
    }

    try {
        if (TemporaryNameTooLong(target))
            throw SaveFailure {Stage::Create, ENAMETOOLONG, {}};
        SaveThroughTemporary(QFile::decodeName(target), content);
        return;
    } catch (const SaveFailure &failure) {
        if (failure.stage != Stage::Create || !RefusesNewFiles(failure.error))
            throw;
    }
    try {
        SaveThroughShortTemporary(target, exists ? &status : nullptr, content);
        return;
    } catch (const SaveFailure &failure) {
        if (!exists || failure.stage != Stage::Create || !RefusesNewFiles(failure.error))
            throw;
    }
    SaveInPlace(target, content);
}

} // namespace

void SaveFile(const QString &fileName, const SaveContent &content)
{
    try {
        Save(fileName, content);
    } catch (const SaveFailure &failure) {
        throw FileError(
            fileName,
            QStringLiteral("сохранить не удалось: %1").arg(FailureText(fileName, failure)));
    } catch (const SaveStopped &) {
        throw Stopped();
    }
}

QString SystemErrorText(int error)
{
    switch (error) {
    case ENOSPC:
        return QStringLiteral("на диске нет свободного места");
    case EDQUOT:
        return QStringLiteral("исчерпана дисковая квота пользователя");
    case EFBIG:
        return QStringLiteral("файл слишком велик для этого диска");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав доступа");
    case EROFS:
        return QStringLiteral("диск доступен только для чтения");
    case ENAMETOOLONG:
        return QStringLiteral("слишком длинное имя файла");
    case ENOENT:
        return QStringLiteral("файл или папка не существует");
    case ENOTDIR:
        return QStringLiteral("часть пути к файлу — не папка");
    case EISDIR:
        return QStringLiteral("это папка, а не файл");
    case ELOOP:
        return QStringLiteral("в пути слишком много символических ссылок");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода: диск неисправен или отключён");
    case ENXIO:
    case ENODEV:
        return QStringLiteral("устройство недоступно");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("файл занят");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("открыто слишком много файлов");
    case ENOMEM:
        return QStringLiteral("не хватает памяти");
    case EINVAL:
        return QStringLiteral("недопустимое имя файла");
    case EEXIST:
        return QStringLiteral("файл уже существует");
    default:
        return QStringLiteral("системная ошибка %1").arg(error);
    }
}
