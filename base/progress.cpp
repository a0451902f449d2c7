/*
 * Keeps a work's progress and its stop request in one shared state, which copies and parts reach
 * through the same pointer. Workers call Report and ThrowIfStopAsked while another thread may read
 * Permille and call AskStop. Both values are atomics with relaxed order, which is enough because
 * each stands alone: neither tells a reader that other data is ready.
 */
#include "progress.h"

#include <algorithm>
#include <atomic>
#include <cmath>

const char *Stopped::what() const noexcept
{
    return "Остановлено";
}

// What a work's copies and parts share.
struct Progress::Shared
{
    std::atomic<int> permille {0};
    std::atomic<bool> stopAsked {false};
    Hook hook;
};

namespace {

// A part's advance is told to the hook in billionths of the whole: finer than any bar shows.
constexpr qint64 PartScale = 1'000'000'000;

} // namespace

Progress::Progress()
    : m_shared(std::make_shared<Shared>())
{ }

Progress::Progress(Hook onAdvance)
    : Progress()
{
    m_shared->hook = std::move(onAdvance);
}

void Progress::Report(qint64 done, qint64 total) const
{
    if (total <= 0)
        return;
    done = std::clamp<qint64>(done, 0, total);
    if (!IsWhole()) {
        // In Part(200, 600) of the whole, Report(1, 2) gives the share 0.2 + 0.4 x 0.5 = 0.4, so
        // the hook hears 400'000'000 of PartScale and the permille is 400.
        const long double share = m_from + (m_to - m_from) * static_cast<long double>(done) / total;
        done = std::llround(share * PartScale);
        total = PartScale;
    }
    const int permille
        = int(std::min<long double>(999, static_cast<long double>(done) * 1000 / total));
    m_shared->permille.store(permille, std::memory_order_relaxed);
    if (m_shared->hook)
        m_shared->hook(done, total);
}

void Progress::Finish() const
{
    m_shared->permille.store(int(std::lround(m_to * 1000)), std::memory_order_relaxed);
}

int Progress::Permille() const
{
    return m_shared->permille.load(std::memory_order_relaxed);
}

void Progress::AskStop() const
{
    m_shared->stopAsked.store(true, std::memory_order_relaxed);
}

bool Progress::StopAsked() const
{
    return m_shared->stopAsked.load(std::memory_order_relaxed);
}

void Progress::ThrowIfStopAsked() const
{
    if (StopAsked())
        throw Stopped();
}

Progress Progress::Part(int fromPermille, int toPermille) const
{
    fromPermille = std::clamp(fromPermille, 0, 1000);
    toPermille = std::clamp(toPermille, fromPermille, 1000);
    Progress part = *this;
    // Slices nest: Part(500, 1000) of a part filling 0.2 to 0.6 fills 0.4 to 0.6.
    part.m_from = m_from + (m_to - m_from) * fromPermille / 1000;
    part.m_to = m_from + (m_to - m_from) * toPermille / 1000;
    return part;
}

int ProgressPosition(qint64 done, qint64 total)
{
    // total must not be 0. A tie goes to the even number: 1 of 8 is 12.5 and gives 12, 3 of 8 is
    // 37.5 and gives 38.
    const qint64 scaled = 100 * done;
    const qint64 quotient = scaled / total;
    const qint64 twiceRest = 2 * (scaled % total);
    const bool up = twiceRest > total || (twiceRest == total && quotient % 2 == 1);
    return int(quotient + (up ? 1 : 0));
}
