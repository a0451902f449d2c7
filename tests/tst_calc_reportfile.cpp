/*
 * Checks WriteReportFile by what it leaves on a real disk: the exact bytes of a saved report, the
 * replacement of an older one, and the text of the FileError thrown when a save cannot be done.
 * Each _data slot supplies rows to the slot of the same name, and every row works in its own
 * temporary directory, so no state passes between rows. Files are read back raw, which keeps line
 * ends and encoding visible to the comparisons.
 */
#include "failure.h"
#include "reportfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray ReadAll(const QString &fileName)
{
    QFile file(fileName);
    // The marker makes a missing file fail the caller's comparison, where an empty result could
    // pass for an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// A failed check here marks the test as failed but returns only from this helper; the caller goes
// on. The file is closed on return, so the bytes can be read back at once.
void WriteBytes(const QString &fileName, const QByteArray &bytes)
{
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestReportFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bytes_data()
    {
        QTest::addColumn<QStringList>("lines");
        // Lowercase digits, as toHex() gives them.
        QTest::addColumn<QByteArray>("hex");
        // CR LF ends each line, the last included, so no lines give an empty file and one empty
        // line gives 0d0a.
        QTest::newRow("no lines") << QStringList {} << QByteArray();
        QTest::newRow("one empty line") << QStringList {QString()} << QByteArray("0d0a");
        // One byte per character, in Windows-1251: "ОТЧЕТ" is ce d2 d7 c5 d2.
        QTest::newRow("report lines")
            << QStringList {QStringLiteral("--ОТЧЕТ--"), QString(),
                            QStringLiteral("      CYAN - 2,76 мл,  (1,5) м2")}
            << QByteArray("2d2dced2d7c5d22d2d0d0a"
                          "0d0a"
                          "2020202020204359414e202d20322c373620eceb2c20202831"
                          "2c352920ec320d0a");
        // These lie outside the unbroken run of bytes for А to я; the no-break space must stay a0
        // and not become 20.
        QTest::newRow("letters outside the basic alphabet")
            << QStringList {QStringLiteral("ёЁ№€ \u00A0")} << QByteArray("b8a8b98820a00d0a");
        QTest::newRow("spaces and tabs kept")
            << QStringList {QStringLiteral("  a\tb  ")} << QByteArray("202061096220200d0a");
    }

    void bytes()
    {
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, hex);
        QTemporaryDir dir;
        const QString fileName = dir.filePath(QStringLiteral("report.txt"));
        WriteReportFile(fileName, lines);
        QCOMPARE(ReadAll(fileName).toHex(), hex);
    }

    void replacesWithoutAsking()
    {
        QTemporaryDir dir;
        const QString fileName = dir.filePath(QStringLiteral("report.txt"));
        // The longer text goes first, so a save that failed to cut the old file would leave its
        // tail after "second".
        WriteReportFile(fileName, {QStringLiteral("first report, longer than the second")});
        WriteReportFile(fileName, {QStringLiteral("second")});
        QCOMPARE(ReadAll(fileName), QByteArray("second\r\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
                 QStringList {QStringLiteral("report.txt")});
    }

    void failures_data()
    {
        QTest::addColumn<QString>("name"); // relative to a fresh directory
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("reason");
        const QStringList report = {QStringLiteral("ОТЧЕТ")};
        QTest::newRow("missing directory")
            << QStringLiteral("missing/report.txt") << report
            << QStringLiteral(
                   "сохранить не удалось: папка, в которой он должен быть, не существует");
        QTest::newRow("directory's name")
            << QStringLiteral("folder") << report
            << QStringLiteral("сохранить не удалось: это папка, а не файл");
        QTest::newRow("under a file")
            << QStringLiteral("old.txt/report.txt") << report
            << QStringLiteral("сохранить не удалось: часть пути к файлу — не папка");
        QTest::newRow("read-only directory")
            << QStringLiteral("locked/new.txt") << report
            << QStringLiteral("сохранить не удалось: нет прав на создание файлов в этой папке");
        // QDir::filePath returns an absolute name unchanged, so this row leaves the temporary
        // directory.
        QTest::newRow("directory refusing files")
            << QStringLiteral("/proc/report.txt") << report
            << QStringLiteral("сохранить не удалось: в этой папке нельзя создавать файлы");
        // Lines are counted from 1: the bad character is in the list's second string. The target
        // exists already, so the refusal must also spare its content.
        QTest::newRow("character without a byte")
            << QStringLiteral("old.txt")
            << QStringList {QStringLiteral("ОТЧЕТ"), QStringLiteral("a 中 b")}
            << QStringLiteral("«中» (U+4E2D) в строке 2");
        // QString holds this character as two surrogates; the message must name the single code
        // point.
        QTest::newRow("character outside the basic plane")
            << QStringLiteral("old.txt") << QStringList {QString::fromUtf8("\xF0\x9F\x98\x80")}
            << QStringLiteral("(U+1F600) в строке 1");
        QTest::newRow("look-alike letter")
            << QStringLiteral("old.txt") << QStringList {QStringLiteral("ä")}
            << QStringLiteral("«ä» (U+00E4)");
    }

    // A failed save names the file and why, and leaves every file as it was.
    void failures()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, lines);
        QFETCH(QString, reason);
        QTemporaryDir temporary;
        QDir dir(temporary.path());
        const QByteArray old = "old report\r\n";
        WriteBytes(dir.filePath(QStringLiteral("old.txt")), old);
        QVERIFY(dir.mkdir(QStringLiteral("folder")));
        QVERIFY(dir.mkdir(QStringLiteral("locked")));
        WriteBytes(dir.filePath(QStringLiteral("locked/old.txt")), old);
        QFile::setPermissions(dir.filePath(QStringLiteral("locked")),
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // Declared after the temporary directory, so it runs before that is removed, on early
        // returns too; without write permission the files in "locked" could not be deleted.
        const auto unlock = qScopeGuard([&] {
            QFile::setPermissions(dir.filePath(QStringLiteral("locked")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner);
        });
        // Root ignores the mode bits, so the save would succeed; trying a real file detects this.
        if (name.startsWith(u"locked")) {
            QFile probe(dir.filePath(QStringLiteral("locked/probe")));
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                QSKIP("this user may write into a read-only directory (root)");
            }
        }
        const QStringList before = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        const QString fileName = dir.filePath(name);
        try {
            WriteReportFile(fileName, lines);
            // QFAIL returns rather than throws, so the handler below does not see it.
            QFAIL("the file was written");
        } catch (const FileError &error) {
            QVERIFY2(error.message().contains(QDir::toNativeSeparators(fileName)),
                     qPrintable(error.message()));
            QVERIFY2(error.message().contains(reason), qPrintable(error.message()));
        }
        QCOMPARE(dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QCOMPARE(ReadAll(dir.filePath(QStringLiteral("old.txt"))), old);
        QCOMPARE(ReadAll(dir.filePath(QStringLiteral("locked/old.txt"))), old);
        QVERIFY(QDir(dir.filePath(QStringLiteral("folder"))).isEmpty());
        // The listing compared above covers only the top level, so the subdirectories are checked
        // separately.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("locked"))).entryList(QDir::Files),
                 QStringList {QStringLiteral("old.txt")});
    }
};

QTEST_GUILESS_MAIN(TestReportFile)
#include "tst_calc_reportfile.moc"
