#pragma once

#include "progress.h"

#include <QEventLoop>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <initializer_list>

class QThreadPool;

// The one way the windows run long work (loading, saving, counting, the ink view, the report's
// measuring): `work` runs on a thread of `pool` while a local event loop keeps the windows alive
// (with `flags`, e.g. repainting only), and `tick` is called on the window's thread every 50 ms to
// show how far it has got. Returns when the work has returned, rethrowing what it (or `tick`)
// threw. On every way out before that (the application quitting, a failure in `tick`), a stop is
// asked of the work's `progress` (when it has one) and the work is waited for, so nothing it uses
// goes away while it runs.
void RunLongWork(QThreadPool &pool, const std::function<void()> &work, const Progress *progress,
                 const std::function<void()> &tick = {},
                 QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

// Turns a window's controls off while its long work runs, as under a modal window, and gives each
// back the state it had; the focus goes back to where it was, if that is on again.
class ControlsOff
{
public:
    ControlsOff(QWidget *window, std::initializer_list<QWidget *> controls);
    ~ControlsOff();
    ControlsOff(const ControlsOff &) = delete;
    ControlsOff &operator=(const ControlsOff &) = delete;

private:
    QPointer<QWidget> m_window;
    QList<QPointer<QWidget>> m_controls;
    QList<bool> m_enabled;
    QPointer<QWidget> m_focus;
};
