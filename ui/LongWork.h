#pragma once

#include <QEventLoop>

#include <functional>

class QThreadPool;

// The one way the windows run long work (loading, saving, counting, the ink view, the report's
// measuring): `work` runs on a thread of `pool` while a local event loop keeps the windows alive
// (with `flags`, e.g. repainting only), and `tick` is called on the window's thread every 50 ms to
// show how far it has got. Returns when the work has returned, rethrowing what it (or `tick`)
// threw. On every way out before that (the application quitting, a failure in `tick`), `askStop`
// is called and the work is waited for, so nothing it uses goes away while it runs.
void RunLongWork(QThreadPool &pool, const std::function<void()> &work,
                 const std::function<void()> &askStop, const std::function<void()> &tick = {},
                 QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
