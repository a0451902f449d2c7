#pragma once

#include "progress.h"

#include <QtGlobal>

#include <functional>

// Long work spread over the machine's cores, from one place: the readers' strips, tiles and
// blocks of rows are its units.

// Runs work(unit, worker) for every unit 0 .. units - 1, handed out in order, on this thread
// (worker 0) and up to threads - 1 helpers (workers 1 ..): a worker runs one unit at a time, so
// what it needs for a unit (a buffer) can be kept per worker. The first exception a unit throws
// (Stopped, FileError, no memory) stops the handing out of units, waits for the units running, and
// is thrown here; no helper outlives the call on any way out. A stop asked of `progress` is
// seen before each unit and at the end: it ends the work so, with Stopped, even when it came
// while the last units ran. A helper that cannot be started (no thread, no memory) leaves its
// share to the others: the work is done all the same. `threads` 0 takes ThreadCount().
void ParallelFor(qint64 units, int threads, const Progress &progress,
                 const std::function<void(qint64 unit, int worker)> &work);

// The threads ParallelFor uses: the machine's cores, at most 16, unless set (tests run the
// readers with one thread and with several; 0 goes back to the machine's).
int ThreadCount();
void SetThreadCount(int count);

// For tests: every start of a helper fails as if the memory for it had run out.
void FailHelperStarts(bool fail);
