// Saves of reports and pictures under failures made on purpose: a full disk, a read-only disk,
// long names, a folder that takes no new files, a missing folder, pipes and sockets, a stop
// request. Each failure must name the file and its cause, and leave the older file byte for byte
// as it was, or say that its content is lost; each save that can be done must leave the
// complete new file, and the file what it was (owner, group, mode, attributes, links).

#include "failure.h"
#include "picturefile.h"
#include "picturesource.h"
#include "plates.h"
#include "reportfile.h"
#include "savefile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const QByteArray OldBytes = "older file, kept when a save fails\r\n";

QStringList ReportLines()
{
    // About 200 KB: more than the small disk below holds.
    QStringList lines;
    for (int i = 0; i < 4000; ++i)
        lines.append(QStringLiteral("строка отчета %1 -------------------------------").arg(i));
    return lines;
}

QImage Picture()
{
    QImage picture(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    }
    return picture;
}

// Saves with one of the program's two saves; an empty text when saved, else the failure's.
QString Save(const QString &kind, const QString &path)
{
    try {
        if (kind == u"report")
            WriteReportFile(path, ReportLines());
        else
            WritePictureFile(path, Picture());
        return {};
    } catch (const Failure &failure) {
        return failure.message();
    }
}

// Who saves in a child process, and under what limit.
struct Saver
{
    bool asNobody = true; // else as root
    gid_t extraGroup = gid_t(-1); // a group the saver is a member of, besides their own
    qint64 fileSizeLimit = -1; // RLIMIT_FSIZE in bytes; -1: none
};

// Prepares a child process of this test, run as another user or under a file size limit, for
// the cases that root's rights hide; `environment` tells it what to do. False when there is no
// user nobody.
bool PrepareChild(QProcess &child, const Saver &saver, const QProcessEnvironment &environment)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (saver.asNobody) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody)
            return false;
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    child.setProcessEnvironment(environment);
    child.setChildProcessModifier([saver, uid, gid] {
        if (saver.fileSizeLimit >= 0) {
            // Writes past the limit fail with EFBIG instead of ending the process.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit {rlim_t(saver.fileSizeLimit), rlim_t(saver.fileSizeLimit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(3);
        }
        if (!saver.asNobody)
            return;
        const gid_t groups[] = {saver.extraGroup};
        if (::setgroups(saver.extraGroup == gid_t(-1) ? 0 : 1, groups) != 0 || ::setgid(gid) != 0
            || ::setuid(uid) != 0) {
            ::_exit(3);
        }
    });
    child.setProgram(QCoreApplication::applicationFilePath());
    return true;
}

// One save of the program's in a child process; its message, empty when saved.
QString SaveInChild(const QString &kind, const QString &path, const Saver &saver)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("INKCALC_TEST_SAVE_KIND"), kind);
    environment.insert(QStringLiteral("INKCALC_TEST_SAVE_PATH"), path);
    if (!PrepareChild(child, saver, environment))
        return QStringLiteral("<no user nobody>");
    child.start();
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return QStringLiteral("<child failed: %1>").arg(child.exitCode());
    return QString::fromUtf8(child.readAllStandardOutput());
}

QString SaveAsNobody(const QString &kind, const QString &path)
{
    return SaveInChild(kind, path, Saver());
}

QByteArray ReadAll(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

bool WriteBytes(const QString &fileName, const QByteArray &bytes)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool IsRoot()
{
    return ::geteuid() == 0;
}

// A file's extended attributes, names with values, sorted by name.
QMap<QByteArray, QByteArray> Attributes(const QString &fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    QMap<QByteArray, QByteArray> attributes;
    QByteArray names(4096, '\0');
    const ssize_t size = ::listxattr(path.constData(), names.data(), size_t(names.size()));
    if (size <= 0)
        return attributes;
    names.truncate(size);
    for (const QByteArray &name : names.split('\0')) {
        if (name.isEmpty())
            continue;
        QByteArray value(4096, '\0');
        const ssize_t length
            = ::getxattr(path.constData(), name.constData(), value.data(), size_t(value.size()));
        value.truncate(std::max<ssize_t>(length, 0));
        attributes.insert(name, value);
    }
    return attributes;
}

// An access control list as the kernel takes it in system.posix_acl_access: owner rw, user
// nobody rw, owning group r, mask rw, others r.
QByteArray AccessList(uid_t nobody)
{
    QByteArray bytes;
    const auto put = [&bytes](quint32 value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.append(char((value >> (8 * i)) & 0xFF));
    };
    put(2, 4); // version
    const quint32 none = 0xFFFFFFFF;
    const quint32 entries[][3]
        = {{0x01, 6, none}, {0x02, 6, nobody}, {0x04, 4, none}, {0x10, 6, none}, {0x20, 4, none}};
    for (const auto &entry : entries) {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
    }
    return bytes;
}

struct stat Status(const QString &fileName)
{
    struct stat status
    {
    };
    ::stat(QFile::encodeName(fileName).constData(), &status);
    return status;
}

// A picture as a BMP file holds it.
QByteArray BmpBytes(const QImage &picture)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "bmp").write(picture);
    return buffer.data();
}

// The layer a save writes over an older one of the same size: the picture mirrored.
QByteArray NewLayerBytes()
{
    return BmpBytes(Picture().mirrored(true, false));
}

// Content written in pieces of 64 KB.
SaveContent BytesContent(const QByteArray &bytes)
{
    SaveContent content;
    content.expectedSize = bytes.size();
    content.write = [bytes](QIODevice &device) {
        const qint64 piece = 1 << 16;
        for (qint64 at = 0; at < bytes.size(); at += piece) {
            if (device.write(bytes.constData() + at, std::min(piece, bytes.size() - at)) < 0)
                break;
        }
        return QString();
    };
    return content;
}

// SaveFile's message, empty when saved.
QString SaveBytes(const QString &path, const SaveContent &content)
{
    try {
        SaveFile(path, content);
        return {};
    } catch (const Failure &failure) {
        return failure.message();
    }
}

QString LoadMessage(const QString &path)
{
    try {
        ReadPictureFile(path);
        return {};
    } catch (const Failure &failure) {
        return failure.message();
    }
}

// The disk's free blocks once everything written has reached it.
qint64 FreeBlocks(const QString &path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ::syncfs(descriptor);
    ::close(descriptor);
    struct statvfs disk
    {
    };
    ::statvfs(QFile::encodeName(path).constData(), &disk);
    return qint64(disk.f_bfree);
}

QStringList Entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                  | QDir::System);
}

// Where an in-place save in a folder that takes no new files keeps the old content.
QString CopyAside(const QString &path)
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/inkcalc/")
        + QString(path).replace(u'/', u'%') + u'~';
}

} // namespace

class TestSaves : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QStringList m_mounts;
    // What a successful save of each kind writes.
    QHash<QString, QByteArray> m_expected;

    // A disk of its own, or an empty text where this machine cannot mount one.
    QString MountOf(const char *type, const QString &name, const char *options)
    {
        const QString point = m_dir.filePath(name);
        QDir().mkpath(point);
        if (::mount(type, QFile::encodeName(point).constData(), type, 0, options) != 0)
            return {};
        m_mounts.append(point);
        return point;
    }

    QString Mount(const QString &name, const char *options)
    {
        return MountOf("tmpfs", name, options);
    }

    // A disk image of its own file system, mounted; empty where mkfs or a loop mount is missing.
    QString LoopDisk(const QString &name, const QString &type, int megabytes)
    {
        const QString image = m_dir.filePath(name + QStringLiteral(".img"));
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(megabytes) << 20))
            return {};
        file.close();
        if (QProcess::execute(QStringLiteral("mkfs.") + type,
                              {QStringLiteral("-q"), QStringLiteral("-F"), image})
            != 0) {
            return {};
        }
        const QString point = m_dir.filePath(name);
        QDir().mkpath(point);
        if (QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-o"), QStringLiteral("loop"), image, point})
            != 0) {
            return {};
        }
        m_mounts.append(point);
        return point;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Copies of files written in place, where their folder takes none, go here; children
        // saving as another user write there too.
        const QString data = m_dir.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        QFile::setPermissions(data, QFileDevice::Permissions(0x7777));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        // Other users must reach the folders below.
        QFile::setPermissions(m_dir.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                  | QFileDevice::ExeOther);
        for (const QString &kind : {QStringLiteral("report"), QStringLiteral("picture")}) {
            const QString path = m_dir.filePath(QStringLiteral("expected-") + kind);
            QCOMPARE(Save(kind, path), QString());
            m_expected.insert(kind, ReadAll(path));
            QVERIFY(m_expected[kind].size() > 100000);
        }
    }

    void cleanupTestCase()
    {
        for (const QString &point : std::as_const(m_mounts))
            ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("situation");
        // Empty: the save succeeds and leaves the complete new file.
        QTest::addColumn<QString>("reason");
        for (const QString &kind : {QStringLiteral("report"), QStringLiteral("picture")}) {
            const auto row = [&](const char *situation, const QString &reason) {
                QTest::addRow("%s, %s", qPrintable(kind), situation)
                    << kind << QString::fromLatin1(situation) << reason;
            };
            row("disk full", QStringLiteral("сохранить не удалось: на диске нет свободного места"));
            row("device that is always full",
                QStringLiteral("сохранить не удалось: на диске нет свободного места"));
            row("read-only disk",
                QStringLiteral("сохранить не удалось: диск доступен только для чтения"));
            row("250-byte name saved twice", QString());
            row("name longer than the disk allows",
                QStringLiteral("сохранить не удалось: слишком длинное имя файла"));
            row("missing folder",
                QStringLiteral("сохранить не удалось: папка, в которой он должен "
                               "быть, не существует"));
            row("writable file in a read-only folder", QString());
            row("new file in a read-only folder",
                QStringLiteral("сохранить не удалось: нет прав на создание файлов в этой папке"));
            row("read-only file",
                QStringLiteral("сохранить не удалось: нет прав на запись в этот файл"));
            row("folder of the system",
                QStringLiteral("сохранить не удалось: в этой папке "
                               "нельзя создавать файлы"));
            // Refused at once: no waiting for a reader, nothing written into a pipe.
            const QString notAFile = QStringLiteral(
                "сохранить не удалось: это не обычный файл (канал или сокет), в него нельзя "
                "записать");
            row("named pipe without a reader", notAFile);
            row("named pipe with a reader", notAFile);
            row("socket", notAFile);
        }
    }

    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, situation);
        QFETCH(QString, reason);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
        QDir folder(m_dir.filePath(tag.left(40) + QString::number(qHash(tag))));
        QVERIFY(folder.mkpath(QStringLiteral(".")));
        QString target = folder.filePath(kind + QStringLiteral(".old"));
        bool asNobody = false;
        bool keepsOld = true;
        // Everything in the folder before the save; a save leaves nothing else behind.
        QStringList before;

        if (situation == u"disk full") {
            const QString disk = Mount(tag, "size=64k,mode=0755");
            if (disk.isEmpty())
                QSKIP("no tmpfs can be mounted here (needs root and a mount namespace)");
            folder.setPath(disk);
            target = folder.filePath(QStringLiteral("old"));
        } else if (situation == u"device that is always full") {
            target = QStringLiteral("/dev/full");
            keepsOld = false;
        } else if (situation == u"read-only disk") {
            const QString disk = Mount(tag, "size=64k,mode=0755");
            if (disk.isEmpty())
                QSKIP("no tmpfs can be mounted here (needs root and a mount namespace)");
            folder.setPath(disk);
            target = folder.filePath(QStringLiteral("old"));
            QVERIFY(WriteBytes(target, OldBytes));
            QCOMPARE(::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs",
                             MS_REMOUNT | MS_RDONLY, "size=64k"),
                     0);
        } else if (situation == u"250-byte name saved twice") {
            // 123 Cyrillic letters and ".txt": 250 bytes, too long for ".XXXXXX" after it.
            target = folder.filePath(QString(123, QChar(0x0436)) + QStringLiteral(".txt"));
            QCOMPARE(QFile::encodeName(QFileInfo(target).fileName()).size(), 250);
            QCOMPARE(Save(kind, target), QString());
            keepsOld = false;
        } else if (situation == u"name longer than the disk allows") {
            target = folder.filePath(QString(128, QChar(0x0436)) + QStringLiteral(".txt"));
            keepsOld = false;
        } else if (situation == u"missing folder") {
            target = folder.filePath(QStringLiteral("missing/old"));
            keepsOld = false;
        } else if (situation == u"writable file in a read-only folder"
                   || situation == u"new file in a read-only folder"
                   || situation == u"read-only file") {
            if (!IsRoot())
                QSKIP("needs root to run the save as another user");
            asNobody = true;
            QVERIFY(WriteBytes(target, OldBytes));
            QFile::setPermissions(target,
                                  situation == u"read-only file"
                                      ? QFileDevice::ReadOwner | QFileDevice::ReadOther
                                      : QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ReadOther | QFileDevice::WriteOther);
            QFile::setPermissions(folder.path(),
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadOther | QFileDevice::ExeOther);
            if (situation == u"new file in a read-only folder") {
                target = folder.filePath(QStringLiteral("new"));
                keepsOld = false;
            }
        } else if (situation == u"folder of the system") {
            target = QStringLiteral("/proc/inkcalc-test.txt");
            keepsOld = false;
        }
        int reader = -1;
        int socket = -1;
        const auto closeEnds = qScopeGuard([&] {
            if (reader >= 0)
                ::close(reader);
            if (socket >= 0)
                ::close(socket);
        });
        if (situation.startsWith(u"named pipe")) {
            target = folder.filePath(QStringLiteral("pipe"));
            QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0666), 0);
            if (situation == u"named pipe with a reader") {
                reader = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_NONBLOCK);
                QVERIFY(reader >= 0);
            }
            keepsOld = false;
        } else if (situation == u"socket") {
            target = folder.filePath(QStringLiteral("socket"));
            socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(target);
            QVERIFY(size_t(path.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            QCOMPARE(::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address),
                     0);
            QCOMPARE(::listen(socket, 1), 0);
            keepsOld = false;
        }
        const auto unlock = qScopeGuard([&] {
            QFile::setPermissions(folder.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner);
        });
        if (keepsOld && !QFile::exists(target))
            QVERIFY(WriteBytes(target, OldBytes));
        const QByteArray old = keepsOld ? ReadAll(target) : QByteArray();
        before = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        const QString message = asNobody ? SaveAsNobody(kind, target) : Save(kind, target);

        if (reason.isEmpty()) {
            QCOMPARE(message, QString());
            QVERIFY(ReadAll(target) == m_expected[kind]);
        } else {
            QCOMPARE(
                message,
                QStringLiteral("Файл \"%1\": %2").arg(QDir::toNativeSeparators(target), reason));
            if (keepsOld)
                QVERIFY(ReadAll(target) == old);
        }
        if (reader >= 0) {
            char byte = 0;
            QCOMPARE(::read(reader, &byte, 1), ssize_t(0)); // no writer came
        }
        if (target != u"/dev/full" && !target.startsWith(u"/proc")) {
            QCOMPARE(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     before);
        }
    }

    // A stopped picture save changes nothing; progress runs up to the end of a finished one.
    // Pictures of 3 bytes a pixel (loaded 24-bit layers) are written by a writer of their own;
    // plates go to a TIFF made in memory first, stopped there.
    void stoppedPictureSaveKeepsTheOldFile_data()
    {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<QByteArray>("saved");
        const QByteArray bmp = m_expected[QStringLiteral("picture")];
        QTest::newRow("RGB32") << Picture() << bmp;
        QTest::newRow("BGR888") << Picture().convertToFormat(QImage::Format_BGR888) << bmp;
        QImage plates = Picture().convertToFormat(QImage::Format_RGBA8888);
        MarkAsPlates(plates);
        QTest::newRow("CMYK") << plates << picture::EncodeCmykTiff(plates);
    }

    void stoppedPictureSaveKeepsTheOldFile()
    {
        QFETCH(QImage, picture);
        QFETCH(QByteArray, saved);
        const QString target = m_dir.filePath(QStringLiteral("stopped.bmp"));
        QVERIFY(WriteBytes(target, OldBytes));
        const Progress progress;
        progress.AskStop();
        QVERIFY_THROWS_EXCEPTION(Stopped, WritePictureFile(target, picture, progress));
        QCOMPARE(ReadAll(target), OldBytes);
        QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("*stopped*")}, QDir::Files),
                 QStringList {QStringLiteral("stopped.bmp")});

        const Progress finished;
        WritePictureFile(target, picture, finished);
        QCOMPARE(finished.Permille(), 1000);
        QVERIFY(ReadAll(target) == saved);
    }

    // A save stopped halfway leaves the older file and nothing else; the progress it was told
    // counts the bytes written.
    void stoppedHalfwayKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("half.txt"));
        QVERIFY(WriteBytes(target, OldBytes));
        const QByteArray chunk(1000, 'x');
        QList<qint64> told;
        SaveContent content;
        content.expectedSize = 10 * chunk.size();
        content.write = [&](QIODevice &device) {
            for (int i = 0; i < 10; ++i) {
                if (device.write(chunk) != chunk.size())
                    break;
            }
            return QString();
        };
        const Progress progress([&](qint64 written, qint64) {
            told.append(written);
            if (written >= 5 * chunk.size())
                progress.AskStop();
        });
        QVERIFY_THROWS_EXCEPTION(Stopped, SaveFile(target, content, progress));
        QCOMPARE(told, QList<qint64>({1000, 2000, 3000, 4000, 5000}));
        QCOMPARE(ReadAll(target), OldBytes);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList {QStringLiteral("half.txt")});
    }

    // A save leaves the file what it was: owner, group, mode bits, access list, extended
    // attributes, links. Where a new file cannot be given them, the old one is written in place
    // (the same file, `inPlace`).
    void keepsWhatTheFileIs_data()
    {
        QTest::addColumn<bool>("fromNobody"); // the file's owner: nobody, else root
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("attributes"); // an access list and a user attribute
        QTest::addColumn<bool>("hardLink");
        QTest::addColumn<bool>("byMember"); // saved by nobody as a member of users, else root
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("root:users 664, saved by root")
            << false << 0664 << false << false << false << false;
        QTest::newRow("root:users 664, saved by a member of users")
            << false << 0664 << false << false << true << true;
        QTest::newRow("nobody:users 6775, saved by root")
            << true << 06775 << false << false << false << false;
        QTest::newRow("access list and attribute, saved by root")
            << false << 0664 << true << false << false << false;
        QTest::newRow("access list and attribute, saved by a member of users")
            << false << 0664 << true << false << true << true;
        QTest::newRow("hard link, saved by root")
            << false << 0644 << false << true << false << true;
    }

    void keepsWhatTheFileIs()
    {
        QFETCH(bool, fromNobody);
        QFETCH(int, mode);
        QFETCH(bool, attributes);
        QFETCH(bool, hardLink);
        QFETCH(bool, byMember);
        QFETCH(bool, inPlace);
        if (!IsRoot())
            QSKIP("needs root to give files to other users");
        const passwd *nobody = ::getpwnam("nobody");
        const group *users = ::getgrnam("users");
        if (!nobody || !users)
            QSKIP("needs the user nobody and the group users");
        const QString kind = QStringLiteral("report");
        // A folder anyone may make files in: a member's save tries a new file there first.
        QTemporaryDir dir(m_dir.filePath(QStringLiteral("keeps-XXXXXX")));
        ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
        const QString target = dir.filePath(QStringLiteral("shared.txt"));
        const QByteArray path = QFile::encodeName(target);
        QVERIFY(WriteBytes(target, OldBytes));
        QCOMPARE(::chown(path.constData(), fromNobody ? nobody->pw_uid : 0, users->gr_gid), 0);
        QCOMPARE(::chmod(path.constData(), mode_t(mode)), 0);
        if (attributes) {
            const QByteArray list = AccessList(nobody->pw_uid);
            QCOMPARE(::setxattr(path.constData(), "system.posix_acl_access", list.constData(),
                                size_t(list.size()), 0),
                     0);
            QCOMPARE(::setxattr(path.constData(), "user.inkcalc.note", "kept", 4, 0), 0);
        }
        const QString link = dir.filePath(QStringLiteral("link.txt"));
        if (hardLink)
            QCOMPARE(::link(path.constData(), QFile::encodeName(link).constData()), 0);
        const struct stat before = Status(target);
        const QMap<QByteArray, QByteArray> attributesBefore = Attributes(target);
        QCOMPARE(attributesBefore.contains("system.posix_acl_access"), attributes);
        const QStringList entries
            = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        Saver member;
        member.extraGroup = users->gr_gid;
        QCOMPARE(byMember ? SaveInChild(kind, target, member) : Save(kind, target), QString());

        QVERIFY(ReadAll(target) == m_expected[kind]);
        const struct stat after = Status(target);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_nlink, before.st_nlink);
        QCOMPARE(Attributes(target), attributesBefore);
        // The same file, or a new one given all of the old one's.
        QCOMPARE(after.st_ino == before.st_ino, inPlace);
        if (hardLink)
            QVERIFY(ReadAll(link) == m_expected[kind]);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 entries);
    }

    // Writing in place (a file of two links): the room is claimed before the first new byte,
    // the file is cut to the new length at the end, and a failure after the first new byte
    // puts the old content back from its copy. `left`: the file afterwards holds the old bytes
    // or all of the new ones; no copy is left either way.
    void inPlace_data()
    {
        QTest::addColumn<QString>("disk"); // "": the test folder; "tmpfs": 64 KB; "ramfs"
        QTest::addColumn<qint64>("limit"); // the saver's file size limit; -1: none
        QTest::addColumn<qint64>("oldSize");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("left");
        QTest::newRow("longer old file")
            << QString() << qint64(-1) << qint64(400000) << QString() << QStringLiteral("new");
        QTest::newRow("disk too small for the new content")
            << QStringLiteral("tmpfs") << qint64(-1) << qint64(OldBytes.size())
            << QStringLiteral("сохранить не удалось: на диске нет свободного места")
            << QStringLiteral("old");
        QTest::newRow("file size limit met while writing")
            << QString() << qint64(50000) << qint64(OldBytes.size())
            << QStringLiteral("сохранить не удалось: файл слишком велик для этого диска")
            << QStringLiteral("old");
        QTest::newRow("file size limit, disk that cannot reserve room")
            << QStringLiteral("ramfs") << qint64(50000) << qint64(OldBytes.size())
            << QStringLiteral("сохранить не удалось: файл слишком велик для этого диска")
            << QStringLiteral("old");
        QTest::newRow("disk that cannot reserve room")
            << QStringLiteral("ramfs") << qint64(-1) << qint64(400000) << QString()
            << QStringLiteral("new");
    }

    void inPlace()
    {
        QFETCH(QString, disk);
        QFETCH(qint64, limit);
        QFETCH(qint64, oldSize);
        QFETCH(QString, reason);
        QFETCH(QString, left);
        const QString kind = QStringLiteral("report");
        QString folder = m_dir.filePath(
            QStringLiteral("in-place-")
            + QString::number(qHash(QString::fromLatin1(QTest::currentDataTag()))));
        QVERIFY(QDir().mkpath(folder));
        if (!disk.isEmpty()) {
            const QString tag = QFileInfo(folder).fileName() + disk;
            const QString point = disk == u"tmpfs" ? Mount(tag, "size=64k,mode=0755")
                                                   : MountOf("ramfs", tag, "mode=0755");
            if (point.isEmpty())
                QSKIP("no disk can be mounted here (needs root and a mount namespace)");
            folder = point;
        }
        const QString target = QDir(folder).filePath(QStringLiteral("old.txt"));
        const QByteArray old = oldSize == OldBytes.size() ? OldBytes : QByteArray(oldSize, 'o');
        QVERIFY(WriteBytes(target, old));
        QCOMPARE(
            ::link(
                QFile::encodeName(target).constData(),
                QFile::encodeName(QDir(folder).filePath(QStringLiteral("link.txt"))).constData()),
            0);
        Saver limited;
        limited.asNobody = false;
        limited.fileSizeLimit = limit;
        const QString message
            = limit >= 0 ? SaveInChild(kind, target, limited) : Save(kind, target);
        QCOMPARE(
            message,
            reason.isEmpty()
                ? QString()
                : QStringLiteral("Файл \"%1\": %2").arg(QDir::toNativeSeparators(target), reason));
        QVERIFY(ReadAll(target) == (left == u"old" ? old : m_expected[kind]));
        QCOMPARE(Status(target).st_nlink, nlink_t(2));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({QStringLiteral("link.txt"), QStringLiteral("old.txt")}));
    }

    // In place, a stop is honoured until the first new byte; after it the save runs to its
    // end and is a finished save: the file holds all of the new content.
    void inPlaceStop_data()
    {
        QTest::addColumn<qint64>("stopAt"); // the first count of bytes told that asks to stop
        QTest::addColumn<bool>("stopped");
        QTest::newRow("before the first byte") << qint64(0) << true;
        QTest::newRow("after the first bytes") << qint64(1000) << false;
    }

    void inPlaceStop()
    {
        QFETCH(qint64, stopAt);
        QFETCH(bool, stopped);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("linked.txt"));
        QVERIFY(WriteBytes(target, OldBytes));
        QCOMPARE(::link(QFile::encodeName(target).constData(),
                        QFile::encodeName(dir.filePath(QStringLiteral("link.txt"))).constData()),
                 0);
        const QByteArray chunk(1000, 'x');
        SaveContent content;
        content.expectedSize = 10 * chunk.size();
        content.write = [&](QIODevice &device) {
            for (int i = 0; i < 10; ++i) {
                if (device.write(chunk) != chunk.size())
                    break;
            }
            return QString();
        };
        const Progress progress([&](qint64 written, qint64) {
            if (written >= stopAt)
                progress.AskStop();
        });
        if (stopped) {
            QVERIFY_THROWS_EXCEPTION(Stopped, SaveFile(target, content, progress));
            QCOMPARE(ReadAll(target), OldBytes);
        } else {
            SaveFile(target, content, progress);
            QCOMPARE(ReadAll(target), chunk.repeated(10));
        }
    }

    // Writing in place on disks of their own (two links to a 1 000 000-byte file): a disk that
    // cannot take the new content, whether it reserves room (ext4, tmpfs) or only tells its
    // free space (ext2), and a save stopped once the room is claimed, leave the file byte for
    // byte and block for block as it was and the disk as free as before; nothing else is left.
    // A claim that ext4 refuses only once it has filled the disk (the free space counted
    // includes the share ext4 keeps even from root) may leave one block more: the extent
    // block the file grew, which ext4 does not give back.
    void reservation_data()
    {
        QTest::addColumn<QString>("disk");
        QTest::addColumn<int>("newMegabytes"); // 0: all the free space root is told of
        QTest::addColumn<bool>("stop"); // asked once the old content's copy is made
        QTest::addColumn<QString>("reason"); // empty: saved; "stopped"
        const QString full = QStringLiteral("сохранить не удалось: на диске нет свободного места");
        QTest::newRow("ext4, no room for the new content")
            << QStringLiteral("ext4") << 40 << false << full;
        QTest::newRow("ext4, the claim fails once the disk is full")
            << QStringLiteral("ext4") << 0 << false << full;
        QTest::newRow("ext4, stopped during the reservation")
            << QStringLiteral("ext4") << 8 << true << QStringLiteral("stopped");
        QTest::newRow("ext4, room enough") << QStringLiteral("ext4") << 8 << false << QString();
        QTest::newRow("ext2, no room for the new content")
            << QStringLiteral("ext2") << 40 << false << full;
        QTest::newRow("ext2, room enough") << QStringLiteral("ext2") << 8 << false << QString();
        QTest::newRow("tmpfs, no room for the new content")
            << QStringLiteral("tmpfs") << 40 << false << full;
    }

    void reservation()
    {
        QFETCH(QString, disk);
        QFETCH(int, newMegabytes);
        QFETCH(bool, stop);
        QFETCH(QString, reason);
        if (!IsRoot())
            QSKIP("needs root to mount a disk of its own");
        const QString name = QStringLiteral("reservation-%1")
                                 .arg(QString::fromLatin1(QTest::currentDataTag()))
                                 .replace(u' ', u'-')
                                 .replace(u',', u'-');
        const QString point
            = disk == u"tmpfs" ? Mount(name, "size=32m,mode=0755") : LoopDisk(name, disk, 32);
        if (point.isEmpty())
            QSKIP("no disk image can be made and mounted here (needs mkfs, root and loop "
                  "devices)");
        const QString target = QDir(point).filePath(QStringLiteral("layer.bmp"));
        const QByteArray old(1000000, 'o');
        QVERIFY(WriteBytes(target, old));
        QCOMPARE(
            ::link(QFile::encodeName(target).constData(),
                   QFile::encodeName(QDir(point).filePath(QStringLiteral("link.bmp"))).constData()),
            0);
        const QStringList entries = Entries(point);
        const qint64 freeBefore = FreeBlocks(point);
        const blkcnt_t blocksBefore = Status(target).st_blocks;

        struct statvfs free
        {
        };
        QCOMPARE(::statvfs(QFile::encodeName(point).constData(), &free), 0);
        // What is free once the copy of the old file is made, less a margin for its own blocks.
        const qint64 rootsShare
            = old.size() + qint64(free.f_bfree) * qint64(free.f_frsize) - old.size() - 64 * 1024;
        const QByteArray bytes(newMegabytes > 0 ? qint64(newMegabytes) << 20 : rootsShare, 'n');
        const SaveContent content = BytesContent(bytes);
        const Progress progress([&](qint64, qint64) {
            if (stop && QFile::exists(target + u'~'))
                progress.AskStop();
        });
        QString message;
        try {
            SaveFile(target, content, progress);
        } catch (const Stopped &) {
            message = QStringLiteral("stopped");
        } catch (const Failure &failure) {
            message = failure.message();
        }

        QCOMPARE(message,
                 reason.isEmpty() || reason == u"stopped"
                     ? reason
                     : QStringLiteral("Файл \"%1\": %2").arg(target, reason));
        QCOMPARE(Entries(point), entries);
        QCOMPARE(Status(target).st_nlink, nlink_t(2));
        if (reason.isEmpty()) {
            QVERIFY(ReadAll(target) == bytes);
            return;
        }
        QVERIFY(ReadAll(target) == old);
        const qint64 extentBlock = newMegabytes > 0 ? 0 : free.f_frsize;
        QVERIFY2(Status(target).st_blocks >= blocksBefore
                     && Status(target).st_blocks <= blocksBefore + extentBlock / 512,
                 qPrintable(QString::number(Status(target).st_blocks)));
        QVERIFY(FreeBlocks(point) >= freeBefore - extentBlock / qint64(free.f_frsize));
    }

    // Saves in the situations a person meets beside a failure: the old file removed or
    // replaced by another program while the new copy is written, a link to a file not made
    // yet, a file bound over another (a mount point), set-user-ID and set-group-ID files
    // written in place by their owner and by another user.
    void situations_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("reason"); // empty: saved
        QTest::newRow("old file removed while the copy is written")
            << QStringLiteral("removed") << QString();
        QTest::newRow("old file replaced while the copy is written")
            << QStringLiteral("replaced") << QString();
        QTest::newRow("link to a file not made yet") << QStringLiteral("link") << QString();
        QTest::newRow("link to a file in a missing folder")
            << QStringLiteral("missing")
            << QStringLiteral("сохранить не удалось: папка, в которой он должен быть, не "
                              "существует");
        QTest::newRow("bind-mount target") << QStringLiteral("bind") << QString();
        QTest::newRow("set-user-ID file written in place by its owner")
            << QStringLiteral("owner") << QString();
        QTest::newRow("set-user-ID file written in place by another user")
            << QStringLiteral("other")
            << QStringLiteral("сохранён, но признаки set-user-ID и set-group-ID с него сняты: "
                              "вернуть их может только владелец файла");
    }

    void situations()
    {
        QFETCH(QString, situation);
        QFETCH(QString, reason);
        const QString kind = QStringLiteral("report");
        const QByteArray bytes = m_expected[kind];
        QTemporaryDir dir(m_dir.filePath(QStringLiteral("situation-XXXXXX")));
        ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
        QString target = dir.filePath(QStringLiteral("report.txt"));
        const QByteArray path = QFile::encodeName(target);
        QString written = target; // the file that gets the new content
        SaveContent content = BytesContent(bytes);
        QString message;
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode_t mode = 0666 & ~mask; // what a file is made with
        const QString other = dir.filePath(QStringLiteral("other.txt"));

        if (situation == u"removed" || situation == u"replaced") {
            QVERIFY(WriteBytes(target, OldBytes));
            QVERIFY(WriteBytes(other, "another program's file"));
            ::chmod(QFile::encodeName(other).constData(), 0640);
            // After the first bytes, the other program acts.
            content.write = [&](QIODevice &device) {
                device.write(bytes.left(1000));
                if (situation == u"removed")
                    ::unlink(path.constData());
                else
                    ::rename(QFile::encodeName(other).constData(), path.constData());
                device.write(bytes.mid(1000));
                return QString();
            };
            if (situation == u"replaced")
                mode = 0640;
            message = SaveBytes(target, content);
        } else if (situation == u"link" || situation == u"missing") {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("real")));
            const char *named = situation == u"link" ? "real/report.txt" : "missing/report.txt";
            written = dir.filePath(QString::fromLatin1(named));
            QCOMPARE(::symlink(named, path.constData()), 0);
            message = SaveBytes(target, content);
            struct stat link
            {
            };
            QCOMPARE(::lstat(path.constData(), &link), 0);
            QVERIFY(S_ISLNK(link.st_mode));
        } else if (situation == u"bind") {
            QVERIFY(WriteBytes(target, OldBytes));
            written = other;
            QVERIFY(WriteBytes(other, OldBytes));
            if (::mount(QFile::encodeName(other).constData(), path.constData(), nullptr, MS_BIND,
                        nullptr)
                != 0) {
                QSKIP("no file can be bound over another here (needs root)");
            }
            m_mounts.append(target);
            const ino_t inode = Status(target).st_ino;
            message = SaveBytes(target, content);
            QCOMPARE(Status(target).st_ino, inode);
            ::umount2(path.constData(), MNT_DETACH);
            m_mounts.removeLast();
        } else {
            if (!IsRoot())
                QSKIP("needs root to run the save as another user");
            const passwd *nobody = ::getpwnam("nobody");
            QVERIFY(nobody);
            QVERIFY(WriteBytes(target, OldBytes));
            // Two links: written in place, where the kernel clears the bits.
            QCOMPARE(::link(path.constData(), QFile::encodeName(other).constData()), 0);
            const bool owner = situation == u"owner";
            mode = owner ? 06755 : 06777;
            QCOMPARE(
                ::chown(path.constData(), owner ? nobody->pw_uid : 0, owner ? nobody->pw_gid : 0),
                0);
            QCOMPARE(::chmod(path.constData(), mode), 0);
            message = SaveAsNobody(kind, target);
        }

        QCOMPARE(
            message,
            reason.isEmpty()
                ? QString()
                : QStringLiteral("Файл \"%1\": %2").arg(QDir::toNativeSeparators(target), reason));
        QVERIFY(situation == u"missing" ? !QFile::exists(written) : ReadAll(written) == bytes);
        if (situation == u"other")
            QCOMPARE(Status(written).st_mode & 06000, mode_t(0));
        else if (situation != u"missing")
            QCOMPARE(Status(written).st_mode & 07777, mode);
        // No copy of the old content, no temporary file left.
        for (const QString &entry : Entries(dir.path()))
            QVERIFY2(!entry.endsWith(u'~') && !entry.startsWith(u'.'), qPrintable(entry));
    }

    // A save writing a layer in place over one of the same size, killed at points of its
    // work: the file is the old one, the new one, or refused by a load that names the copy of
    // the old content, which holds it byte for byte. The next save then writes the new layer.
    void killedInPlace_data()
    {
        QTest::addColumn<QString>("point");
        QTest::addColumn<bool>("folderTakesFiles");
        QTest::newRow("before the first byte") << QStringLiteral("start") << true;
        QTest::newRow("after the first write") << QStringLiteral("first") << true;
        QTest::newRow("midway") << QStringLiteral("half") << true;
        QTest::newRow("before the last write") << QStringLiteral("last") << true;
        QTest::newRow("midway, in a folder that takes no new files")
            << QStringLiteral("half") << false;
    }

    void killedInPlace()
    {
        QFETCH(QString, point);
        QFETCH(bool, folderTakesFiles);
        if (!folderTakesFiles && !IsRoot())
            QSKIP("needs root to run the save as another user");
        QTemporaryDir dir(m_dir.filePath(QStringLiteral("killed-XXXXXX")));
        const QString target = dir.filePath(QStringLiteral("layer.bmp"));
        const QByteArray old = BmpBytes(Picture());
        const QByteArray fresh = NewLayerBytes();
        QCOMPARE(old.size(), fresh.size());
        QVERIFY(WriteBytes(target, old));
        QCOMPARE(::link(QFile::encodeName(target).constData(),
                        QFile::encodeName(dir.filePath(QStringLiteral("link.bmp"))).constData()),
                 0);
        Saver saver;
        saver.asNobody = !folderTakesFiles;
        if (!folderTakesFiles) {
            ::chmod(QFile::encodeName(target).constData(), 0666);
            ::chmod(QFile::encodeName(dir.path()).constData(), 0555);
        }
        const auto unlock
            = qScopeGuard([&] { ::chmod(QFile::encodeName(dir.path()).constData(), 0700); });
        const QString copy = folderTakesFiles ? target + u'~' : CopyAside(target);

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("INKCALC_TEST_KILL_AT"), point);
        environment.insert(QStringLiteral("INKCALC_TEST_SAVE_PATH"), target);
        QVERIFY(PrepareChild(child, saver, environment));
        child.start();
        // The child says when it has come to the point, and waits there.
        QVERIFY(child.waitForReadyRead(60000));
        QCOMPARE(child.readAllStandardOutput(), QByteArray("at the point\n"));
        child.kill();
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        const QByteArray left = ReadAll(target);
        if (point == u"start") {
            QVERIFY(left == old);
            QCOMPARE(LoadMessage(target), QString());
        } else {
            QVERIFY(left != old && left != fresh);
            QCOMPARE(LoadMessage(target),
                     QStringLiteral("Файл \"%1\": сохранение этого файла было прервано, он "
                                    "записан не полностью; прежнее содержимое файла сохранено "
                                    "в «%2»")
                         .arg(target, copy));
            QVERIFY(ReadAll(copy) == old);
        }

        QCOMPARE(SaveBytes(target, BytesContent(fresh)), QString());
        QVERIFY(ReadAll(target) == fresh);
        QVERIFY(!QFile::exists(copy));
    }

    void systemErrorTexts_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("ENOSPC") << ENOSPC << QStringLiteral("на диске нет свободного места");
        QTest::newRow("EDQUOT") << EDQUOT
                                << QStringLiteral("исчерпана дисковая квота пользователя");
        QTest::newRow("EROFS") << EROFS << QStringLiteral("диск доступен только для чтения");
        QTest::newRow("ENAMETOOLONG")
            << ENAMETOOLONG << QStringLiteral("слишком длинное имя файла");
        QTest::newRow("EIO") << EIO
                             << QStringLiteral("ошибка ввода-вывода: диск неисправен или отключён");
        QTest::newRow("ENOTCONN")
            << ENOTCONN
            << QStringLiteral("нет связи с диском: сетевой или подключаемый диск отключён");
        QTest::newRow("ESTALE")
            << ESTALE
            << QStringLiteral("файл на сетевом диске изменён или удалён с другого компьютера");
        QTest::newRow("ETIMEDOUT")
            << ETIMEDOUT << QStringLiteral("сетевой диск не ответил вовремя");
        QTest::newRow("EPIPE") << EPIPE << QStringLiteral("получатель данных закрыл канал");
        // Anything else: the number and the system's own words, in the person's language.
        QTest::newRow("unknown") << 9999
                                 << QStringLiteral("системная ошибка 9999: ")
                + QString::fromLocal8Bit(std::strerror(9999));
    }

    void systemErrorTexts()
    {
        QFETCH(int, error);
        QFETCH(QString, text);
        QCOMPARE(SystemErrorText(error), text);
    }

    // Every number that opening, reading, writing, syncing or renaming a file can give has
    // words of the program's own.
    void everyFileErrorHasWords()
    {
        const int errors[]
            = {ENOTCONN,   ESTALE, ETIMEDOUT,    EIO,        EDQUOT,       ENOSPC,      ENXIO,
               EPIPE,      EBUSY,  ELOOP,        EROFS,      EACCES,       EPERM,       ENOENT,
               ENOTDIR,    EISDIR, ENAMETOOLONG, EMFILE,     ENFILE,       ENOMEM,      EFBIG,
               ETXTBSY,    EAGAIN, EINTR,        EOVERFLOW,  EXDEV,        EEXIST,      EINVAL,
               EOPNOTSUPP, ENODEV, ENOMEDIUM,    ECONNRESET, EHOSTUNREACH, ENETUNREACH, EREMOTEIO,
               EUCLEAN,    EBADF,  ENOLCK};
        for (const int error : errors) {
            const QString text = SystemErrorText(error);
            QVERIFY2(!text.startsWith(u"системная ошибка"), qPrintable(text));
            QVERIFY2(!text.isEmpty() && text.at(0).isLower(), qPrintable(text));
        }
    }

    // A load whose open() fails for a reason other than permission says it in the same words.
    void loadSaysOpenFailuresInWords()
    {
        const QString picture = m_dir.filePath(QStringLiteral("expected-picture"));
        rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        // Every descriptor below the limit in use: the load's open() meets EMFILE.
        rlimit tight = saved;
        tight.rlim_cur = 64;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        QList<int> held;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            held.append(fd);
        QString message;
        try {
            ReadPictureFile(picture);
        } catch (const Failure &failure) {
            message = failure.message();
        }
        for (const int fd : std::as_const(held))
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved);
        QCOMPARE(message,
                 QStringLiteral("Файл \"%1\": открыто слишком много файлов")
                     .arg(QDir::toNativeSeparators(picture)));
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // The child of SaveAsNobody: one save, its outcome on standard output.
    if (qEnvironmentVariableIsSet("INKCALC_TEST_SAVE_KIND")) {
        const QString message = Save(qEnvironmentVariable("INKCALC_TEST_SAVE_KIND"),
                                     qEnvironmentVariable("INKCALC_TEST_SAVE_PATH"));
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly))
            return 2;
        out.write(message.toUtf8());
        return 0;
    }
    // The child of killedInPlace: a save of the new layer in place that stops at a point of
    // its work, says so and waits there to be killed.
    if (qEnvironmentVariableIsSet("INKCALC_TEST_KILL_AT")) {
        const QString point = qEnvironmentVariable("INKCALC_TEST_KILL_AT");
        const SaveContent content = BytesContent(NewLayerBytes());
        const Progress waiting([point](qint64 written, qint64 size) {
            if ((point == u"start" && written == 0) || (point == u"first" && written > 0)
                || (point == u"half" && written >= size / 2)
                || (point == u"last" && written == size)) {
                std::fputs("at the point\n", stdout);
                std::fflush(stdout);
                for (;;)
                    ::pause();
            }
        });
        SaveFile(qEnvironmentVariable("INKCALC_TEST_SAVE_PATH"), content, waiting);
        return 0;
    }
    TestSaves test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_calc_saves.moc"
