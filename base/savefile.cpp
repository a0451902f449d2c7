#include "savefile.h"

#include "failure.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Where in a save a system call failed: the same error number means different things to the
// person when creating the file and when writing it.
enum class Stage { Create, Write };

struct SaveFailure
{
    Stage stage;
    int error; // errno at the failing call; 0 when `reason` says what failed
    QString reason; // set when error is 0
    bool oldContentLost = false; // the old file was already being written over
};

struct SaveStopped
{
};

// The new file cannot be given what the old one is (its owner, group, mode or attributes).
struct CannotCarry
{
};

QString NotAFileReason()
{
    return QStringLiteral("это не обычный файл (канал или сокет), в него нельзя записать");
}

// When a stop request is honoured: all the way for a temporary file, which is thrown away;
// only before the first byte for a file written over in place, which would be left half
// old and half new.
enum class Stops { Always, BeforeFirstByte };

// Writes straight to a file descriptor, so that the error number of a failed write is read
// right after the call that failed, before anything else can change it.
class DescriptorDevice : public QIODevice
{
public:
    DescriptorDevice(int descriptor, const SaveContent &content, Stops stops)
        : m_descriptor(descriptor)
        , m_content(content)
        , m_stops(stops)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    int error() const { return m_error; }
    bool stopped() const { return m_stopped; }
    // Bytes that reached the file, those of a write that failed part way included.
    qint64 written() const { return m_written; }

protected:
    qint64 readData(char *, qint64) override { return -1; }

    qint64 writeData(const char *data, qint64 length) override
    {
        if (m_error != 0 || m_stopped)
            return -1;
        if (m_stops == Stops::BeforeFirstByte && m_written == 0 && m_content.written
            && !m_content.written(0)) {
            m_stopped = true;
            return -1;
        }
        for (qint64 done = 0; done < length;) {
            const ssize_t count = ::write(m_descriptor, data + done, size_t(length - done));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0) {
                m_error = count < 0 ? errno : ENOSPC;
                return -1;
            }
            done += count;
            m_written += count;
        }
        if (m_content.written && !m_content.written(m_written) && m_stops == Stops::Always) {
            m_stopped = true;
            return -1;
        }
        return length;
    }

private:
    int m_descriptor;
    const SaveContent &m_content;
    Stops m_stops;
    int m_error = 0;
    bool m_stopped = false;
    qint64 m_written = 0;
};

bool IsRegularFile(const struct stat &status)
{
    return S_ISREG(status.st_mode);
}

bool IsPipeOrSocket(const struct stat &status)
{
    return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
}

// Writes the content to an open file; `written` is told how many bytes reached it, also when
// writing fails.
void WriteContent(int descriptor, const SaveContent &content, Stops stops, qint64 &written)
{
    DescriptorDevice device(descriptor, content, stops);
    const QString reason = content.write ? content.write(device) : QString();
    written = device.written();
    if (device.stopped())
        throw SaveStopped();
    if (device.error() != 0)
        throw SaveFailure {Stage::Write, device.error(), {}};
    if (!reason.isEmpty())
        throw SaveFailure {Stage::Write, 0, reason};
    if (content.written && stops == Stops::Always && !content.written(written))
        throw SaveStopped();
}

// Makes sure the content reached the disk: a disk that runs out of room only when the data is
// flushed says so at fsync, not at write. Devices cannot be synced; that is no failure.
void Sync(int descriptor)
{
    if (::fsync(descriptor) != 0 && errno != EINVAL && errno != ENOTSUP)
        throw SaveFailure {Stage::Write, errno, {}};
}

// An extended attribute's names (a list of names each ended by a zero byte) or value, by the
// file's name or descriptor. False when it cannot be read; a file system without extended
// attributes has none.
template<class Call> bool ReadAttribute(Call call, QByteArray &bytes)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = call(nullptr, 0);
        if (size < 0) {
            bytes.clear();
            return errno == ENOTSUP;
        }
        bytes.resize(size);
        const ssize_t got = call(bytes.data(), size_t(size));
        if (got >= 0) {
            bytes.truncate(got);
            return true;
        }
        if (errno != ERANGE) // grown in between: asked again
            return false;
    }
    return false;
}

QByteArrayList AttributeNames(const QByteArray &list)
{
    QByteArrayList names = list.split('\0');
    names.removeAll(QByteArray());
    return names;
}

// Gives the new file what the old one is: its owner and group, its extended attributes (the
// access control list is one, system.posix_acl_access) and no others, and its mode bits, set
// last, as a change of owner or a write clears the set-user-ID and set-group-ID bits. Throws
// CannotCarry when any of it cannot be given: the saver may not give a file away, or a group
// they are not in, and then the file is written in place instead.
void CarryAttributes(int descriptor, const QByteArray &target, const struct stat &old)
{
    struct stat now
    {
    };
    if (::fstat(descriptor, &now) != 0)
        throw CannotCarry();
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid)
        && ::fchown(descriptor, old.st_uid, old.st_gid) != 0) {
        throw CannotCarry();
    }
    const char *path = target.constData();
    QByteArray oldList, newList;
    if (!ReadAttribute([&](char *to, size_t size) { return ::listxattr(path, to, size); }, oldList)
        || !ReadAttribute([&](char *to, size_t size) { return ::flistxattr(descriptor, to, size); },
                          newList)) {
        throw CannotCarry();
    }
    const QByteArrayList oldNames = AttributeNames(oldList);
    // Given by the folder (a default access list), not by the old file.
    for (const QByteArray &name : AttributeNames(newList)) {
        if (!oldNames.contains(name) && ::fremovexattr(descriptor, name.constData()) != 0
            && errno != ENODATA) {
            throw CannotCarry();
        }
    }
    for (const QByteArray &name : oldNames) {
        QByteArray value, current;
        if (!ReadAttribute(
                [&](char *to, size_t size) { return ::getxattr(path, name.constData(), to, size); },
                value)) {
            throw CannotCarry();
        }
        // A label the system gave the new file already (security.selinux) need not be set,
        // which the saver may not be allowed to do.
        const bool same = ReadAttribute(
                              [&](char *to, size_t size) {
                                  return ::fgetxattr(descriptor, name.constData(), to, size);
                              },
                              current)
            && current == value;
        if (!same
            && ::fsetxattr(descriptor, name.constData(), value.constData(), size_t(value.size()), 0)
                != 0) {
            throw CannotCarry();
        }
    }
    // Without the right to (not in the file's group), the kernel drops set-group-ID silently.
    if (::fchmod(descriptor, old.st_mode & 07777) != 0 || ::fstat(descriptor, &now) != 0
        || (now.st_mode & 07777) != (old.st_mode & 07777) || now.st_uid != old.st_uid
        || now.st_gid != old.st_gid) {
        throw CannotCarry();
    }
}

// The folder part of a file's name, with its slash; empty for a name without one.
QByteArray FolderOf(const QByteArray &target)
{
    const qsizetype slash = target.lastIndexOf('/');
    return slash >= 0 ? target.left(slash + 1) : QByteArray();
}

// Whether a name in the file's folder is longer than the folder allows.
bool NameTooLong(const QByteArray &target, qsizetype nameLength)
{
    const QByteArray folder = FolderOf(target);
    const QByteArray path = folder.isEmpty() ? QByteArray(".") : folder;
    long nameMax = ::pathconf(path.constData(), _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = NAME_MAX;
    return nameLength > nameMax;
}

QByteArray RandomSuffix()
{
    return QByteArray::number(QRandomGenerator::global()->bounded(1 << 30), 36);
}

// The usual way: a temporary file in the same folder, hidden, named after the file where the
// name leaves room, that is given the old file's attributes and renamed over it once complete.
void SaveThroughTemporary(const QByteArray &target, const struct stat *existing,
                          const SaveContent &content)
{
    const QByteArray folder = FolderOf(target);
    const QByteArray name = target.mid(folder.size());
    bool named = !NameTooLong(target, 1 + name.size() + 9);
    QByteArray temporary;
    int descriptor = -1;
    for (int attempt = 0; descriptor < 0; ++attempt) {
        temporary = named ? folder + '.' + name + ".~" + RandomSuffix().rightJustified(6, '0')
                          : folder + ".~inkcalc" + RandomSuffix();
        // Unreadable to others until it has the old file's permissions.
        descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                            existing ? 0600 : 0666);
        if (descriptor >= 0)
            break;
        // A file system that allows shorter names than it says.
        if (errno == ENAMETOOLONG && named) {
            named = false;
            continue;
        }
        if (errno != EEXIST || attempt >= 100)
            throw SaveFailure {Stage::Create, errno, {}};
    }
    try {
        // Tried before writing, so that a file that must be written in place is written once.
        if (existing)
            CarryAttributes(descriptor, target, *existing);
        qint64 written = 0;
        WriteContent(descriptor, content, Stops::Always, written);
        Sync(descriptor);
        if (existing) {
            CarryAttributes(descriptor, target, *existing);
            Sync(descriptor);
        }
        if (::close(descriptor) != 0) {
            descriptor = -1;
            throw SaveFailure {Stage::Write, errno, {}};
        }
        descriptor = -1;
        if (content.written && !content.written(written))
            throw SaveStopped();
        if (::rename(temporary.constData(), target.constData()) != 0)
            throw SaveFailure {Stage::Create, errno, {}};
    } catch (...) {
        if (descriptor >= 0)
            ::close(descriptor);
        ::unlink(temporary.constData());
        throw;
    }
}

// The other way, for a file that must stay the same file: written over from its start, then
// cut to the new length. The room for the new content is claimed first and stays claimed all
// through, so a disk too full for it leaves the old file as it was. Where the file system
// cannot claim room, the file is written all the same; a write that fails after the first new
// byte leaves the new bytes written so far and no old ones (a cut-off file, refused when read,
// never a mix), and the failure says that the old content is lost. A stop request is honoured
// until the first new byte. A device is opened and written without waiting: one that is not
// ready fails the save rather than holding it.
void SaveInPlace(const QByteArray &target, const SaveContent &content)
{
    if (content.written && !content.written(0))
        throw SaveStopped();
    const int descriptor = ::open(target.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        throw SaveFailure {Stage::Write, errno, {}};
    struct stat status
    {
    };
    qint64 written = 0;
    try {
        if (::fstat(descriptor, &status) != 0)
            throw SaveFailure {Stage::Write, errno, {}};
        // Replaced by one since it was looked at.
        if (IsPipeOrSocket(status))
            throw SaveFailure {Stage::Write, 0, NotAFileReason()};
        if (IsRegularFile(status) && content.expectedSize > 0
            && ::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, content.expectedSize) != 0
            && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
            throw SaveFailure {Stage::Write, errno, {}};
        }
        WriteContent(descriptor, content, Stops::BeforeFirstByte, written);
        if (IsRegularFile(status) && ::ftruncate(descriptor, written) != 0)
            throw SaveFailure {Stage::Write, errno, {}};
        Sync(descriptor);
    } catch (SaveFailure &failure) {
        if (written > 0) {
            failure.oldContentLost = true;
            // Cut where the new bytes end; the failure already says what matters.
            if (IsRegularFile(status) && ::ftruncate(descriptor, written) != 0) { }
        }
        ::close(descriptor);
        throw;
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    if (::close(descriptor) != 0)
        throw SaveFailure {Stage::Write, errno, {}, written > 0};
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
    // Opening a pipe for writing waits for a reader, and a reader that quits takes the data
    // with it; a socket cannot be opened at all. Refused as a load refuses them.
    if (exists && IsPipeOrSocket(status))
        throw SaveFailure {Stage::Create, 0, NotAFileReason()};
    if (exists && ::access(target.constData(), W_OK) != 0)
        throw SaveFailure {Stage::Write, errno, {}};
    // A device is written, never replaced by a file of that name.
    if (exists && !IsRegularFile(status)) {
        SaveInPlace(target, content);
        return;
    }
    if (exists) {
        // A link is followed: the file it points to gets the new content.
        const QString canonical = QFileInfo(fileName).canonicalFilePath();
        if (!canonical.isEmpty())
            target = QFile::encodeName(canonical);
    }
    // A new file would split the links.
    if (exists && status.st_nlink > 1) {
        SaveInPlace(target, content);
        return;
    }
    try {
        SaveThroughTemporary(target, exists ? &status : nullptr, content);
        return;
    } catch (const CannotCarry &) {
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
        QString reason
            = QStringLiteral("сохранить не удалось: %1").arg(FailureText(fileName, failure));
        if (failure.oldContentLost)
            reason += QStringLiteral("; прежнее содержимое файла потеряно");
        throw FileError(fileName, reason);
    } catch (const SaveStopped &) {
        throw Stopped();
    }
}
