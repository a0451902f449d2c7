// The progress and stop of long work: parts of a work filling their slice of the whole, the bar's
// position, a stop asked of any part, and the parallel-for ended by a stop.
#include "failure.h"
#include "parallel.h"
#include "progress.h"

#include <QList>
#include <QTest>

#include <atomic>

using Phase = std::pair<int, int>; // Part(from, to), permille of what it is a part of

class TestProgress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A part reports into its slice of the whole, a part of a part into its slice of that; the
    // whole's permille stays below 1000 until it is finished.
    void parts_data()
    {
        QTest::addColumn<QList<Phase>>("phases");
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("share"); // of the whole, as its hook is told it
        QTest::addColumn<int>("permille");
        const QList<Phase> whole;
        QTest::newRow("whole, a third") << whole << qint64(1) << qint64(3) << 1.0 / 3 << 333;
        QTest::newRow("whole, at its end") << whole << qint64(8) << qint64(8) << 1.0 << 999;
        QTest::newRow("beyond the total") << whole << qint64(9) << qint64(8) << 1.0 << 999;
        QTest::newRow("below nothing") << whole << qint64(-5) << qint64(8) << 0.0 << 0;
        QTest::newRow("large counts") << whole << qint64(1) << (qint64(1) << 62) << 0.0 << 0;
        QTest::newRow("first half, its half")
            << QList<Phase> {{0, 500}} << qint64(1) << qint64(2) << 0.25 << 250;
        QTest::newRow("first half, its end")
            << QList<Phase> {{0, 500}} << qint64(7) << qint64(7) << 0.5 << 500;
        QTest::newRow("second half, its start")
            << QList<Phase> {{500, 1000}} << qint64(0) << qint64(7) << 0.5 << 500;
        QTest::newRow("second half, its end")
            << QList<Phase> {{500, 1000}} << qint64(7) << qint64(7) << 1.0 << 999;
        QTest::newRow("last tenth, a quarter")
            << QList<Phase> {{900, 1000}} << qint64(1) << qint64(4) << 0.925 << 925;
        QTest::newRow("first half of the second half")
            << QList<Phase> {{500, 1000}, {0, 500}} << qint64(1) << qint64(1) << 0.75 << 750;
        QTest::newRow("an empty phase")
            << QList<Phase> {{0, 0}} << qint64(1) << qint64(2) << 0.0 << 0;
    }

    void parts()
    {
        QFETCH(QList<Phase>, phases);
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(double, share);
        QFETCH(int, permille);
        QList<double> told;
        const Progress whole([&told](qint64 d, qint64 t) { told.append(double(d) / double(t)); });
        Progress part = whole;
        for (const Phase &phase : phases)
            part = part.Part(phase.first, phase.second);
        part.Report(done, total);
        QCOMPARE(whole.Permille(), permille);
        QCOMPARE(part.Permille(), permille);
        QCOMPARE(told.size(), 1);
        QVERIFY2(qAbs(told.first() - share) < 1e-9, qPrintable(QString::number(told.first())));
        // Only the end of the work is 1000; its hook hears of advances only.
        whole.Finish();
        QCOMPARE(whole.Permille(), 1000);
        QCOMPARE(told.size(), 1);
    }

    // What a report of nothing to do (a total of 0) changes: nothing.
    void emptyTotalIsNoAdvance()
    {
        int calls = 0;
        const Progress progress([&calls](qint64, qint64) { ++calls; });
        progress.Report(1, 3);
        progress.Report(5, 0);
        QCOMPARE(progress.Permille(), 333);
        QCOMPARE(calls, 1);
    }

    // The whole's hook is told a column of a scan as it was reported, for the bar's position:
    // round(done / total × 100), a half to the even integer.
    void position_data()
    {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("position");
        QTest::newRow("first column") << qint64(0) << qint64(3) << 0;
        QTest::newRow("1 of 3") << qint64(1) << qint64(3) << 33;
        QTest::newRow("2 of 3") << qint64(2) << qint64(3) << 67;
        QTest::newRow("1 of 8: 12.5") << qint64(1) << qint64(8) << 12;
        QTest::newRow("3 of 8: 37.5") << qint64(3) << qint64(8) << 38;
        QTest::newRow("5 of 8: 62.5") << qint64(5) << qint64(8) << 62;
        QTest::newRow("1 of 200: 0.5") << qint64(1) << qint64(200) << 0;
        QTest::newRow("199 of 200: 99.5") << qint64(199) << qint64(200) << 100;
        QTest::newRow("1255 of 10000: 12.55") << qint64(1255) << qint64(10000) << 13;
        QTest::newRow("all") << qint64(7) << qint64(7) << 100;
    }

    void position()
    {
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(int, position);
        QList<int> shown;
        const Progress progress([&shown](qint64 d, qint64 t) { shown << ProgressPosition(d, t); });
        progress.Report(done, total);
        QCOMPARE(shown, QList<int> {position});
    }

    // A stop asked of a part is asked of the whole work, and of its other parts; it is no
    // failure, so nothing that catches failures takes it.
    void stopReachesEveryPart()
    {
        const Progress whole;
        const Progress first = whole.Part(0, 500);
        const Progress second = whole.Part(500, 1000).Part(0, 100);
        QVERIFY(!second.StopAsked());
        second.ThrowIfStopAsked();
        first.AskStop();
        QVERIFY(whole.StopAsked());
        QVERIFY(second.StopAsked());
        bool stopped = false;
        try {
            try {
                second.ThrowIfStopAsked();
            } catch (const Failure &) {
                QFAIL("a stop was taken for a failure");
            }
        } catch (const Stopped &) {
            stopped = true;
        }
        QVERIFY(stopped);
    }

    // A stop asked while the units run ends the handing out of units on every thread, and comes
    // back to the caller as Stopped once the units running have ended, also when it came in the
    // last unit: on one thread, right after the unit that asked.
    void parallelForStops_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<qint64>("stopAt");
        QTest::newRow("one thread") << 1 << qint64(100);
        QTest::newRow("one thread, in the last unit") << 1 << Units - 1;
        QTest::newRow("four threads") << 4 << qint64(100);
        QTest::newRow("four threads, in the last unit") << 4 << Units - 1;
    }

    void parallelForStops()
    {
        QFETCH(int, threads);
        QFETCH(qint64, stopAt);
        const Progress progress;
        std::atomic<qint64> ran {0};
        QVERIFY_THROWS_EXCEPTION(Stopped,
                                 ParallelFor(Units, threads, progress, [&](qint64 unit, int) {
                                     ++ran;
                                     if (unit == stopAt)
                                         progress.AskStop();
                                 }));
        if (threads == 1)
            QCOMPARE(ran.load(), stopAt + 1);

        const Progress untouched;
        ran = 0;
        ParallelFor(Units, threads, untouched, [&](qint64, int) { ++ran; });
        QCOMPARE(ran.load(), Units);
    }

private:
    static constexpr qint64 Units = 10'000;
};

QTEST_GUILESS_MAIN(TestProgress)
#include "tst_calc_progress.moc"
