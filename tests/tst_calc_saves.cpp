// Saves of reports and pictures under failures made on purpose: a full disk, a read-only disk,
// long names, a folder that takes no new files, a missing folder, a stop request. Each failure
// must name the file and its cause, and leave the older file byte for byte as it was; each save
// that can be done must leave the complete new file.

#include "failure.h"
#include "picturefile.h"
#include "reportfile.h"
#include "savefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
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

// The same in a child process run as another user, for the cases that root's rights hide.
QString SaveAsNobody(const QString &kind, const QString &path)
{
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        return QStringLiteral("<no user nobody>");
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("INKCALC_TEST_SAVE_KIND"), kind);
    environment.insert(QStringLiteral("INKCALC_TEST_SAVE_PATH"), path);
    child.setProcessEnvironment(environment);
    child.setChildProcessModifier([uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(3);
    });
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return QStringLiteral("<child failed: %1>").arg(child.exitCode());
    return QString::fromUtf8(child.readAllStandardOutput());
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

} // namespace

class TestSaves : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QStringList m_mounts;
    // What a successful save of each kind writes.
    QHash<QString, QByteArray> m_expected;

    // A small disk of its own, or an empty text where this machine cannot mount one.
    QString Mount(const QString &name, const char *options)
    {
        const QString point = m_dir.filePath(name);
        QDir().mkpath(point);
        if (::mount("tmpfs", QFile::encodeName(point).constData(), "tmpfs", 0, options) != 0)
            return {};
        m_mounts.append(point);
        return point;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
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
        if (target != u"/dev/full" && !target.startsWith(u"/proc")) {
            QCOMPARE(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     before);
        }
    }

    // A stopped picture save changes nothing; progress runs up to the end of a finished one.
    // Pictures of 3 bytes a pixel (loaded 24-bit layers) are written by a writer of their own.
    void stoppedPictureSaveKeepsTheOldFile_data()
    {
        QTest::addColumn<QImage>("picture");
        QTest::newRow("RGB32") << Picture();
        QTest::newRow("BGR888") << Picture().convertToFormat(QImage::Format_BGR888);
    }

    void stoppedPictureSaveKeepsTheOldFile()
    {
        QFETCH(QImage, picture);
        const QString target = m_dir.filePath(QStringLiteral("stopped.bmp"));
        QVERIFY(WriteBytes(target, OldBytes));
        PictureProgress progress;
        progress.stopRequested = true;
        QVERIFY_THROWS_EXCEPTION(Stopped, WritePictureFile(target, picture, &progress));
        QCOMPARE(ReadAll(target), OldBytes);
        QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("*stopped*")}, QDir::Files),
                 QStringList {QStringLiteral("stopped.bmp")});

        PictureProgress finished;
        WritePictureFile(target, picture, &finished);
        QCOMPARE(finished.permille.load(), 1000);
        QVERIFY(ReadAll(target) == m_expected[QStringLiteral("picture")]);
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
        content.written = [&](qint64 written) {
            told.append(written);
            return written < 5 * chunk.size();
        };
        QVERIFY_THROWS_EXCEPTION(Stopped, SaveFile(target, content));
        QCOMPARE(told, QList<qint64>({1000, 2000, 3000, 4000, 5000}));
        QCOMPARE(ReadAll(target), OldBytes);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList {QStringLiteral("half.txt")});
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
        QTest::newRow("unknown") << 9999 << QStringLiteral("системная ошибка 9999");
    }

    void systemErrorTexts()
    {
        QFETCH(int, error);
        QFETCH(QString, text);
        QCOMPARE(SystemErrorText(error), text);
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
    TestSaves test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_calc_saves.moc"
