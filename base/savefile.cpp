#include "savefile.h"

#include "carryattributes.h"
#include "failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Where in a save a system call failed: the same error number means different things to the
// person when creating the file and when writing it.
enum class Stage { Create, Write, Replace };

struct SaveFailure
{
    Stage stage;
    int error; // errno at the failing call; 0 when `reason` says what failed
    QString reason; // set when error is 0
    bool oldContentLost = false; // the old file was already being written over
    QByteArray copy {}; // where its old content is then, when it could not be put back
};

struct SaveStopped
{
};

// A save's content and the progress it tells.
struct Saving : SaveContent
{
    Saving(const SaveContent &content, const Progress &progress)
        : SaveContent(content)
        , progress(progress)
    { }
    // Tells the bytes written so far; false when the save is asked to stop.
    bool Going(qint64 written) const
    {
        progress.Report(written, expectedSize);
        return !progress.StopAsked();
    }
    const Progress &progress;
};

// Saved in place by someone who may not set back the set-user-ID or set-group-ID bit that
// writing cleared.
struct BitsDropped
{
};

// What a file written in place starts with until all the rest of the new content is on the
// disk; no picture format starts so.
const QByteArray InterruptedMark = QByteArrayLiteral("INKCALC~");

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
    DescriptorDevice(int descriptor, const Saving &content, Stops stops, bool markFirst)
        : m_descriptor(descriptor)
        , m_content(content)
        , m_stops(stops)
        , m_markFirst(markFirst)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    int error() const { return m_error; }
    // The content's first bytes, written as InterruptedMark's when marking first.
    QByteArray head() const { return m_head; }
    bool stopped() const { return m_stopped; }
    // Bytes that reached the file, those of a write that failed part way included.
    qint64 written() const { return m_written; }

protected:
    qint64 readData(char *, qint64) override { return -1; }

    qint64 writeData(const char *data, qint64 length) override
    {
        if (m_error != 0 || m_stopped)
            return -1;
        if (m_stops == Stops::BeforeFirstByte && m_written == 0 && !m_content.Going(0)) {
            m_stopped = true;
            return -1;
        }
        QByteArray marked;
        if (m_markFirst && m_written < InterruptedMark.size()) {
            const qint64 count = std::min<qint64>(length, InterruptedMark.size() - m_written);
            m_head.append(data, count);
            marked = QByteArray(data, length);
            std::memcpy(marked.data(), InterruptedMark.constData() + m_written, size_t(count));
            data = marked.constData();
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
        if (!m_content.Going(m_written) && m_stops == Stops::Always) {
            m_stopped = true;
            return -1;
        }
        return length;
    }

private:
    int m_descriptor;
    const Saving &m_content;
    Stops m_stops;
    bool m_markFirst;
    QByteArray m_head;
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
// With `head` given, the content's first bytes are written as InterruptedMark and handed back
// there, to be written last.
void WriteContent(int descriptor, const Saving &content, Stops stops, qint64 &written,
                  QByteArray *head = nullptr)
{
    DescriptorDevice device(descriptor, content, stops, head != nullptr);
    const QString reason = content.write ? content.write(device) : QString();
    written = device.written();
    if (head)
        *head = device.head();
    if (device.stopped())
        throw SaveStopped();
    if (device.error() != 0)
        throw SaveFailure {Stage::Write, device.error(), {}};
    if (!reason.isEmpty())
        throw SaveFailure {Stage::Write, 0, reason};
    if (stops == Stops::Always && !content.Going(written))
        throw SaveStopped();
}

// Makes sure the content reached the disk: a disk that runs out of room only when the data is
// flushed says so at fsync, not at write. Devices cannot be synced; that is no failure.
void Sync(int descriptor)
{
    if (::fsync(descriptor) != 0 && errno != EINVAL && errno != ENOTSUP)
        throw SaveFailure {Stage::Write, errno, {}};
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

void SyncFolderOf(const QByteArray &path);

// The usual way: a temporary file in the same folder, hidden, named after the file where the
// name leaves room, that is given the old file's attributes and renamed over it once complete.
void SaveThroughTemporary(const QByteArray &target, const struct stat *existing,
                          const Saving &content)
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
            CarryIfThere(descriptor, target, *existing);
        qint64 written = 0;
        WriteContent(descriptor, content, Stops::Always, written);
        Sync(descriptor);
        if (existing) {
            CarryIfThere(descriptor, target, *existing);
            Sync(descriptor);
        }
        if (::close(descriptor) != 0) {
            descriptor = -1;
            throw SaveFailure {Stage::Write, errno, {}};
        }
        descriptor = -1;
        if (!content.Going(written))
            throw SaveStopped();
        if (::rename(temporary.constData(), target.constData()) != 0)
            throw SaveFailure {Stage::Replace, errno, {}};
        // The new name, too, must survive a power cut.
        SyncFolderOf(target);
    } catch (...) {
        if (descriptor >= 0)
            ::close(descriptor);
        ::unlink(temporary.constData());
        throw;
    }
}

// Where an in-place save keeps the old content, beside the file and, in a folder that takes no
// new files, among the program's data.
QByteArray CopyBeside(const QByteArray &target)
{
    return target + '~';
}

QByteArray CopyAside(const QByteArray &target)
{
    const QByteArray folder
        = QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                            + QStringLiteral("/inkcalc/"));
    // The same name whichever way the file is reached.
    const QFileInfo file(QFile::decodeName(target));
    const QString canonical = file.canonicalFilePath();
    QByteArray name = QFile::encodeName(canonical.isEmpty() ? file.absoluteFilePath() : canonical);
    name.replace('/', '%');
    // Too long for a name: its end, told apart by the whole path's hash.
    if (name.size() > 200)
        name = QByteArray::number(qHash(name), 36) + name.right(180);
    return folder + name + '~';
}

bool Exists(const QByteArray &path)
{
    struct stat status
    {
    };
    return ::lstat(path.constData(), &status) == 0;
}

// Copies `length` bytes from `offset` between two files at the same places, in the kernel where
// it can.
bool CopyRange(int from, int to, qint64 offset, qint64 length)
{
    loff_t in = offset, out = offset;
    const loff_t end = offset + length;
    while (in < end) {
        const ssize_t count = ::copy_file_range(from, &in, to, &out, size_t(end - in), 0);
        if (count > 0)
            continue;
        if (count == 0)
            return false; // the source is shorter than it was
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return false;
        // Not between these two file systems: by hand.
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        while (in < end) {
            const ssize_t got = ::pread(from, buffer.data(),
                                        size_t(std::min<qint64>(buffer.size(), end - in)), in);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            for (ssize_t done = 0; done < got;) {
                const ssize_t put
                    = ::pwrite(to, buffer.constData() + done, size_t(got - done), out + done);
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    return false;
                done += put;
            }
            in += got;
            out += got;
        }
    }
    return true;
}

// Makes a name's entry in its folder last through a power cut.
void SyncFolderOf(const QByteArray &path)
{
    const QByteArray folder = FolderOf(path);
    const int descriptor
        = ::open(folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

// Writes a copy of the old content to `copy`, synced, readable to whom the file is. False when
// the copy cannot be made there for want of rights (another place may be tried); a disk without
// room for it fails the save.
bool WriteCopy(int source, const struct stat &old, const QByteArray &copy)
{
    struct stat status
    {
    };
    // Left by an earlier save: replaced; anything else of that name is not the program's.
    if (::lstat(copy.constData(), &status) == 0
        && (!S_ISREG(status.st_mode) || ::unlink(copy.constData()) != 0)) {
        return false;
    }
    const int descriptor
        = ::open(copy.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        if (errno == ENOSPC || errno == EDQUOT)
            throw SaveFailure {Stage::Write, errno, {}};
        return false;
    }
    // Root saving someone's file leaves them a copy they can read.
    if (::fchown(descriptor, old.st_uid, old.st_gid) != 0) { }
    ::fchmod(descriptor, old.st_mode & 0666);
    int error = 0;
    if (!CopyRange(source, descriptor, 0, old.st_size) || ::fsync(descriptor) != 0)
        error = errno != 0 ? errno : EIO;
    if (::close(descriptor) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(copy.constData());
        throw SaveFailure {Stage::Write, error, {}};
    }
    SyncFolderOf(copy);
    return true;
}

// Keeps the old content before the file is written over, beside it or among the program's data.
// A copy left by a save that was cut short is kept as it is: the file holds no old content of
// its own then. Empty when no copy can be made: an unreadable file (the new content is written
// all the same, marked while unfinished).
QByteArray KeepOldContent(const QByteArray &target, const struct stat &old, bool &made)
{
    const int source = ::open(target.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (source < 0)
        return {};
    const auto closeSource = qScopeGuard([source] { ::close(source); });
    QByteArray head(InterruptedMark.size(), '\0');
    const ssize_t got = ::pread(source, head.data(), size_t(head.size()), 0);
    head.truncate(std::max<ssize_t>(got, 0));
    if (IsInterruptedSave(head)) {
        for (const QByteArray &copy : {CopyBeside(target), CopyAside(target)}) {
            if (Exists(copy))
                return copy;
        }
    }
    made = true;
    if (WriteCopy(source, old, CopyBeside(target)))
        return CopyBeside(target);
    const QByteArray aside = CopyAside(target);
    QDir().mkpath(QFile::decodeName(FolderOf(aside)));
    if (WriteCopy(source, old, aside))
        return aside;
    made = false;
    return {};
}

// Puts the old content back from its copy: all but the first bytes, then those, so that a crash
// in between leaves the mark.
bool PutBack(int descriptor, const QByteArray &copy, qint64 oldSize)
{
    const int source = ::open(copy.constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return false;
    const qint64 head = std::min<qint64>(InterruptedMark.size(), oldSize);
    const bool done = CopyRange(source, descriptor, head, oldSize - head)
        && ::ftruncate(descriptor, oldSize) == 0 && ::fsync(descriptor) == 0
        && CopyRange(source, descriptor, 0, head) && ::fsync(descriptor) == 0;
    ::close(source);
    return done;
}

// Frees the blocks beyond the old size that a reservation got: a hole punched there (tmpfs), or
// a cut to the same size (ext4 and others keep such blocks until the file is cut). The file's
// times are given back too.
void GiveBack(int descriptor, const struct stat &old, qint64 end)
{
    const qint64 block = old.st_blksize > 0 ? old.st_blksize : 4096;
    const qint64 from = (old.st_size + block - 1) / block * block;
    if (end <= from)
        return;
    if (::fallocate(descriptor, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, end - from)
        != 0) { }
    if (::ftruncate(descriptor, old.st_size) != 0) { }
    const timespec times[2] = {old.st_atim, old.st_mtim};
    ::futimens(descriptor, times);
}

// Claims the room the new content needs beyond the old size, once the disk's free space says
// that it can be had: a claim that fills the disk before it fails leaves traces even when
// given back (ext4 keeps the extent block it grew). A disk that cannot claim room is written
// on that word alone; a failed claim is given back.
void Reserve(int descriptor, const struct stat &old, qint64 size)
{
    if (size <= old.st_size)
        return;
    struct statvfs disk
    {
    };
    // A disk that tells no size (ramfs) is written all the same.
    if (::fstatvfs(descriptor, &disk) == 0 && disk.f_blocks != 0) {
        const qint64 block = disk.f_frsize > 0 ? qint64(disk.f_frsize) : qint64(disk.f_bsize);
        const qint64 needed = (size + block - 1) / block - (old.st_size + block - 1) / block;
        const qint64 free = qint64(::geteuid() == 0 ? disk.f_bfree : disk.f_bavail);
        if (needed > free)
            throw SaveFailure {Stage::Write, ENOSPC, {}};
    }
    if (::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, old.st_size, size - old.st_size) == 0)
        return;
    const int error = errno;
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
        GiveBack(descriptor, old, size);
        throw SaveFailure {Stage::Write, error, {}};
    }
}

// Writes a regular file over in place (see SaveInPlace). True when it is written but the
// set-user-ID or set-group-ID bit that writing cleared could not be set back.
bool WriteOver(int descriptor, const QByteArray &target, const struct stat &old,
               const Saving &content)
{
    bool made = false;
    const QByteArray copy = KeepOldContent(target, old, made);
    qint64 written = 0;
    const auto undoBeforeFirstByte = [&] {
        GiveBack(descriptor, old, content.expectedSize);
        if (made)
            ::unlink(copy.constData());
    };
    try {
        Reserve(descriptor, old, content.expectedSize);
        QByteArray head;
        WriteContent(descriptor, content, Stops::BeforeFirstByte, written, &head);
        if (::ftruncate(descriptor, written) != 0)
            throw SaveFailure {Stage::Write, errno, {}};
        Sync(descriptor);
        if (::pwrite(descriptor, head.constData(), size_t(head.size()), 0) != head.size())
            throw SaveFailure {Stage::Write, errno, {}};
        Sync(descriptor);
    } catch (SaveFailure &failure) {
        if (written == 0) {
            undoBeforeFirstByte();
        } else if (!copy.isEmpty() && PutBack(descriptor, copy, old.st_size)) {
            GiveBack(descriptor, old, std::max(written, content.expectedSize));
            ::unlink(copy.constData());
        } else {
            failure.oldContentLost = true;
            failure.copy = copy;
        }
        throw;
    } catch (...) {
        if (written == 0)
            undoBeforeFirstByte();
        throw;
    }
    if (!copy.isEmpty())
        ::unlink(copy.constData());
    // The kernel clears these on a write by anyone but root; the owner may set them back.
    struct stat now
    {
    };
    const auto dropped = [&] {
        return ::fstat(descriptor, &now) != 0 || (now.st_mode & 06000) != (old.st_mode & 06000);
    };
    return dropped() && (::fchmod(descriptor, old.st_mode & 07777) != 0 || dropped());
}

// The other way, for a file that must stay the same file: written over from its start, then
// cut to the new length. Before the first new byte, a copy of the old content is kept and the
// room for the new content is claimed (or the free space compared where it cannot be); a disk
// too full for either leaves the file as it was, block for block. The first bytes are written
// as InterruptedMark, and the content's own only once all the rest is on the disk: a crash
// leaves the old file, the new one, or a marked one that loads refuse, its old content in the
// copy. A write that fails puts the old content back; only when that fails too does the copy
// stay and the failure say where it is. A stop request is honoured until the first new byte.
// A device is opened and written without waiting and without any of this: one that is not
// ready fails the save rather than holding it.
void SaveInPlace(const QByteArray &target, const Saving &content)
{
    if (!content.Going(0))
        throw SaveStopped();
    const int descriptor = ::open(target.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        throw SaveFailure {Stage::Write, errno, {}};
    auto closeDescriptor = qScopeGuard([descriptor] { ::close(descriptor); });
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) != 0)
        throw SaveFailure {Stage::Write, errno, {}};
    // Replaced by one since it was looked at.
    if (IsPipeOrSocket(status))
        throw SaveFailure {Stage::Write, 0, NotAFileReason()};
    bool bitsDropped = false;
    if (IsRegularFile(status)) {
        bitsDropped = WriteOver(descriptor, target, status, content);
    } else {
        qint64 written = 0;
        try {
            WriteContent(descriptor, content, Stops::BeforeFirstByte, written);
            Sync(descriptor);
        } catch (SaveFailure &failure) {
            failure.oldContentLost = written > 0;
            throw;
        }
    }
    closeDescriptor.dismiss();
    if (::close(descriptor) != 0)
        throw SaveFailure {Stage::Write, errno, {}};
    if (bitsDropped)
        throw BitsDropped();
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
        return failure.stage != Stage::Write
            ? QStringLiteral("нет прав на создание файлов в этой папке")
            : QStringLiteral("нет прав на запись в этот файл");
    default:
        return SystemErrorText(failure.error);
    }
}

// The name a chain of symbolic links ends in, also when no file of that name exists yet: a save
// writes through a link as editors do. The name itself when it is no link.
QByteArray FollowLinks(QByteArray path)
{
    for (int step = 0; step < 40; ++step) {
        struct stat status
        {
        };
        if (::lstat(path.constData(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        QByteArray to(PATH_MAX, '\0');
        const ssize_t size = ::readlink(path.constData(), to.data(), size_t(to.size()));
        if (size <= 0)
            return path;
        to.truncate(size);
        path = to.startsWith('/') ? to : FolderOf(path) + to;
    }
    throw SaveFailure {Stage::Create, ELOOP, {}};
}

// A file that is a mount point (a file bound over another) cannot be replaced by a rename.
bool IsMountPoint(const QByteArray &path)
{
    struct statx status
    {
    };
    return ::statx(AT_FDCWD, path.constData(), 0, STATX_BASIC_STATS, &status) == 0
        && (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        && (status.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

void Save(const QString &fileName, const Saving &content)
{
    if (fileName.isEmpty())
        throw SaveFailure {Stage::Create, 0, QStringLiteral("не указано имя файла")};
    QByteArray target = QFile::encodeName(fileName);
    struct stat status
    {
    };
    bool exists = ::stat(target.constData(), &status) == 0;
    if (!exists && errno != ENOENT)
        throw SaveFailure {Stage::Create, errno, {}};
    // A link to a file not made yet: the file it names is made, the link stays.
    if (!exists) {
        target = FollowLinks(target);
        if (target != QFile::encodeName(fileName)
            && !QFileInfo(QFile::decodeName(target)).absoluteDir().exists()) {
            throw SaveFailure {Stage::Create, 0,
                               QStringLiteral("папка, в которой он должен быть, не существует")};
        }
    }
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
    // A new file would split the links, or could not take the place of a mount point.
    if (exists && (status.st_nlink > 1 || IsMountPoint(target))) {
        SaveInPlace(target, content);
        return;
    }
    try {
        SaveThroughTemporary(target, exists ? &status : nullptr, content);
        return;
    } catch (const CannotCarry &) {
    } catch (const SaveFailure &failure) {
        // A mount point the check above missed refuses the rename.
        const bool mountPoint
            = failure.stage == Stage::Replace && (failure.error == EBUSY || failure.error == EXDEV);
        if (!exists || failure.stage == Stage::Write
            || !(RefusesNewFiles(failure.error) || mountPoint)) {
            throw;
        }
    }
    SaveInPlace(target, content);
}

} // namespace

void SaveFile(const QString &fileName, const SaveContent &content, const Progress &progress)
{
    try {
        Save(fileName, Saving(content, progress));
    } catch (const SaveFailure &failure) {
        QString reason
            = QStringLiteral("сохранить не удалось: %1").arg(FailureText(fileName, failure));
        if (failure.oldContentLost && !failure.copy.isEmpty()) {
            reason += QStringLiteral("; прежнее содержимое файла сохранено в «%1»")
                          .arg(QDir::toNativeSeparators(QFile::decodeName(failure.copy)));
        } else if (failure.oldContentLost) {
            reason += QStringLiteral("; прежнее содержимое файла потеряно");
        }
        throw FileError(fileName, reason);
    } catch (const SaveStopped &) {
        throw Stopped();
    } catch (const BitsDropped &) {
        throw FileError(fileName,
                        QStringLiteral("сохранён, но признаки set-user-ID и set-group-ID с него "
                                       "сняты: вернуть их может только владелец файла"));
    }
}

bool IsInterruptedSave(const QByteArray &firstBytes)
{
    return firstBytes.startsWith(InterruptedMark);
}

QString OldContentCopy(const QString &fileName)
{
    const QByteArray target = QFile::encodeName(fileName);
    for (const QByteArray &copy : {CopyBeside(target), CopyAside(target)}) {
        if (Exists(copy))
            return QFile::decodeName(copy);
    }
    return {};
}
