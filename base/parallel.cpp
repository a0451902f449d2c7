#include "parallel.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace {

std::atomic<int> g_threadCount {0};
std::atomic<bool> g_failStarts {false};

// The helpers of every ParallelFor: threads are made once and kept, not started per load.
QThreadPool &Helpers()
{
    static QThreadPool *const pool = [] {
        auto *helpers = new QThreadPool; // lives as long as the program: no helper outlives it
        helpers->setMaxThreadCount(15);
        return helpers;
    }();
    return *pool;
}

// What the threads of one ParallelFor share.
class Run
{
public:
    Run(qint64 units, const Progress &progress, const std::function<void(qint64, int)> &work)
        : m_units(units)
        , m_progress(progress)
        , m_work(work)
    { }

    void Work(int worker)
    {
        for (;;) {
            if (m_failed.load(std::memory_order_relaxed))
                return;
            const qint64 unit = m_next.fetch_add(1, std::memory_order_relaxed);
            if (unit >= m_units)
                return;
            try {
                m_progress.ThrowIfStopAsked();
                m_work(unit, worker);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(m_lock);
                if (!m_thrown)
                    m_thrown = std::current_exception();
                m_failed.store(true, std::memory_order_relaxed);
                return;
            }
        }
    }

    void HelperStarted()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        ++m_running;
    }
    void HelperDone()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (--m_running == 0)
            m_allDone.notify_all();
    }
    void WaitForHelpers()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_allDone.wait(lock, [this] { return m_running == 0; });
    }
    void RethrowFirst()
    {
        if (m_thrown)
            std::rethrow_exception(m_thrown);
    }

private:
    const qint64 m_units;
    const Progress &m_progress;
    const std::function<void(qint64, int)> &m_work;
    std::atomic<qint64> m_next {0};
    std::atomic<bool> m_failed {false};
    std::mutex m_lock;
    std::condition_variable m_allDone;
    int m_running = 0;
    std::exception_ptr m_thrown;
};

} // namespace

void ParallelFor(qint64 units, int threads, const Progress &progress,
                 const std::function<void(qint64 unit, int worker)> &work)
{
    if (units <= 0)
        return;
    if (threads <= 0)
        threads = ThreadCount();
    Run run(units, progress, work);
    const qint64 helpers = std::min<qint64>(threads, units) - 1;
    for (int worker = 1; worker <= helpers; ++worker) {
        run.HelperStarted();
        bool started = false;
        try {
            if (g_failStarts.load(std::memory_order_relaxed))
                throw std::bad_alloc();
            // Only a helper that starts at once: one queued behind other work would hold this
            // thread waiting for it.
            started = Helpers().tryStart([&run, worker] {
                run.Work(worker);
                run.HelperDone();
            });
        } catch (const std::exception &) {
            // No thread or no memory for one: the others do its share.
        }
        if (!started) {
            run.HelperDone();
            break;
        }
    }
    run.Work(0);
    run.WaitForHelpers();
    run.RethrowFirst();
    // A stop asked while the last units ran.
    progress.ThrowIfStopAsked();
}

int ThreadCount()
{
    const int set = g_threadCount.load(std::memory_order_relaxed);
    if (set > 0)
        return set;
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
}

void SetThreadCount(int count)
{
    g_threadCount.store(std::max(0, count), std::memory_order_relaxed);
}

void FailHelperStarts(bool fail)
{
    g_failStarts.store(fail, std::memory_order_relaxed);
}
