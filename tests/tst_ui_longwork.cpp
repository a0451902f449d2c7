// Long work off the window's thread: its result and its failure come back to the caller, and
// on every way out before its end it is asked to stop and waited for.
#include "LongWork.h"

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

class TestLongWork : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void returnsWhenDone()
    {
        QThreadPool pool;
        int ticks = 0;
        std::atomic<bool> release {false};
        int result = 0;
        // The work waits until the window's thread has ticked, so the loop surely ran.
        QTimer::singleShot(0, this, [&] { release = true; });
        RunLongWork(
            pool,
            [&] {
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                result = 42;
            },
            {}, [&] { ++ticks; });
        QCOMPARE(result, 42);
    }

    void failureReachesTheCaller()
    {
        QThreadPool pool;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 RunLongWork(pool, [] { throw std::runtime_error("broken"); }, {}));
    }

    // A failure on the window's thread while the work runs (in what shows its progress): the
    // work is asked to stop and waited for before the failure goes on.
    void failureWhileWaitingStopsAndWaits()
    {
        QThreadPool pool;
        const Progress progress;
        std::atomic<bool> ended {false};
        try {
            RunLongWork(
                pool,
                [&] {
                    while (!progress.StopAsked())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    ended = true;
                },
                &progress, [] { throw std::runtime_error("display"); });
            QFAIL("the failure did not come back");
        } catch (const std::runtime_error &) { }
        QVERIFY(ended);
    }

    // The application quits while the work runs: the work is asked to stop and has ended when
    // the call returns, so nothing it uses goes away under it. Last: after the quit, every
    // local loop of the application ends at once.
    void quittingStopsAndWaits()
    {
        QThreadPool pool;
        const Progress progress;
        std::atomic<bool> ended {false};
        QTimer::singleShot(0, this, [] { QCoreApplication::exit(0); });
        RunLongWork(
            pool,
            [&] {
                while (!progress.StopAsked())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ended = true;
            },
            &progress);
        QVERIFY(progress.StopAsked());
        QVERIFY(ended);
    }
};

QTEST_MAIN(TestLongWork)
#include "tst_ui_longwork.moc"
