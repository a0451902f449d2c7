#pragma once

#include <QtGlobal>

#include <exception>
#include <functional>
#include <memory>

// Work that the person stopped (a picture load or save, a scan, the report's measuring). Nothing
// has changed; it is no failure and is never shown as an error.
class Stopped : public std::exception
{
public:
    const char *what() const noexcept override;
};

// How far a long work (reading, writing, saving, scanning, rendering) has got, and whether the
// person asked to stop it. The window that runs the work makes one, reads Permille() and calls
// AskStop() on its own thread; the work, on one or several threads of its own, reports what it
// has done and throws Stopped when it sees the request. A phase of the work is a Part: its own
// progress from 0 to its total fills a slice of the whole. Copies and parts share the one state.
class Progress
{
public:
    // Told each advance, on the thread that reports it (several at once for a work spread over
    // threads): what was reported, as the share `done` of `total` of the whole work (a part's
    // advance as its place in the whole). What it throws comes out of Report.
    using Hook = std::function<void(qint64 done, qint64 total)>;

    Progress();
    explicit Progress(Hook onAdvance);

    // `done` of `total` (more than 0) of this part is done: the whole's permille follows, at
    // most 999 until Finish.
    void Report(qint64 done, qint64 total) const;
    // This part has got to its end; for the whole, the work is complete (1000). The hook is not
    // told: it sees only the work's advances.
    void Finish() const;
    // The whole work's progress, 0 to 1000.
    int Permille() const;

    void AskStop() const;
    bool StopAsked() const;
    void ThrowIfStopAsked() const;

    // The phase of this progress from `fromPermille` to `toPermille` of it (0 <= from <= to <=
    // 1000): its Report(done, total) moves this one from `from` to `to`.
    Progress Part(int fromPermille, int toPermille) const;

private:
    struct Shared;
    bool IsWhole() const { return m_from == 0 && m_to == 1; }

    std::shared_ptr<Shared> m_shared;
    // The slice of the whole this part fills, as shares of the whole.
    double m_from = 0;
    double m_to = 1;
};

// The position of a progress bar of 0 to 100 for `done` of `total`: round(done / total × 100),
// a half to the even integer.
int ProgressPosition(qint64 done, qint64 total);
