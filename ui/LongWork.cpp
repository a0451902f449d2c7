#include "LongWork.h"

#include <QApplication>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace {

// Asks the work to stop unless it has finished, and waits for it: at the end of the wait and
// again, harmlessly, on every way out of it.
class WaitForWork
{
public:
    WaitForWork(QFutureWatcher<void> &watcher, const Progress *progress)
        : m_watcher(watcher)
        , m_progress(progress)
    { }
    ~WaitForWork() { Wait(); }
    WaitForWork(const WaitForWork &) = delete;
    WaitForWork &operator=(const WaitForWork &) = delete;

    void Wait()
    {
        if (!m_watcher.isFinished() && m_progress)
            m_progress->AskStop();
        m_watcher.waitForFinished();
    }

private:
    QFutureWatcher<void> &m_watcher;
    const Progress *m_progress;
};

} // namespace

void RunLongWork(QThreadPool &pool, const std::function<void()> &work, const Progress *progress,
                 const std::function<void()> &tick, QEventLoop::ProcessEventsFlags flags)
{
    std::exception_ptr failure;
    QFutureWatcher<void> watcher;
    WaitForWork waiting(watcher, progress);
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(&pool, [&work, &failure] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    // A failure in showing the progress ends the wait; it never crosses the event loop.
    std::exception_ptr tickFailure;
    QTimer ticking;
    if (tick) {
        QObject::connect(&ticking, &QTimer::timeout, &loop, [&] {
            try {
                tick();
            } catch (...) {
                tickFailure = std::current_exception();
                ticking.stop();
                loop.quit();
            }
        });
        ticking.start(50);
    }
    // The loop also ends when the application quits; the work is then asked to stop.
    if (!watcher.isFinished())
        loop.exec(flags);
    ticking.stop();
    waiting.Wait();
    if (tickFailure)
        std::rethrow_exception(tickFailure);
    if (failure)
        std::rethrow_exception(failure);
}

ControlsOff::ControlsOff(QWidget *window, std::initializer_list<QWidget *> controls)
    : m_window(window)
    , m_focus(QApplication::focusWidget())
{
    for (QWidget *control : controls) {
        m_controls.append(control);
        m_enabled.append(control->isEnabled());
        control->setEnabled(false);
    }
}

ControlsOff::~ControlsOff()
{
    for (qsizetype i = 0; i < m_controls.size(); ++i) {
        if (m_controls[i])
            m_controls[i]->setEnabled(m_enabled[i]);
    }
    if (m_focus && m_window && m_window->isAncestorOf(m_focus) && m_focus->isEnabled())
        m_focus->setFocus();
}
