/*
 * Settles the instruction set once, during static initialization, by capping the processor's best
 * level with the one the environment names. The matching kernel table is looked up on the first
 * request and its reference kept.
 */
#include "simd.h"

#include <QByteArray>

#include <cstdlib>

namespace scan {

namespace {

Level MachineLevel()
{
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2"))
        return Level::Avx2;
    if (__builtin_cpu_supports("ssse3"))
        return Level::Ssse3;
#endif
    return Level::Scalar;
}

Level Choose()
{
    const Level best = MachineLevel();
    const QByteArray asked = qgetenv("INKCALC_SIMD").toLower();
    for (const Level level : {Level::Scalar, Level::Ssse3, Level::Avx2}) {
        // Levels compare in enum order, so a request can only lower the choice: "avx2" where SSSE3
        // is the best gives Ssse3. An unset or unknown name matches nothing and leaves the best.
        if (asked == LevelName(level))
            return level < best ? level : best;
    }
    return best;
}

const Level g_level = Choose();

} // namespace

Level ChosenLevel()
{
    return g_level;
}

const char *LevelName(Level level)
{
    switch (level) {
    case Level::Ssse3:
        return "ssse3";
    case Level::Avx2:
        return "avx2";
    case Level::Scalar:
        break;
    }
    return "scalar";
}

const Kernels &ChosenKernels()
{
    static const Kernels &chosen = []() -> const Kernels & {
        switch (g_level) {
#if defined(__x86_64__) || defined(__i386__)
        case Level::Avx2:
            return Avx2Kernels();
        case Level::Ssse3:
            return Ssse3Kernels();
#endif
        default:
            return ScalarKernels();
        }
    }();
    return chosen;
}

} // namespace scan
