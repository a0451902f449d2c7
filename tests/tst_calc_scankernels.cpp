// Every instruction set's kernels give what the plain ones give, for every layout and channel,
// on widths around their vector steps, and the level asked for in INKCALC_SIMD is the one used.
#include "simd.h"

#include <QRandomGenerator>
#include <QTest>

#include <vector>

using namespace scan;

namespace {

struct Level_
{
    const char *name;
    const Kernels *kernels;
};

// The build guard keeps the x86 kernels out of other targets, and the processor is asked again at
// run time, since running an instruction it lacks would end the test. The scalar level is not
// listed, so an empty result means there is nothing to compare with it.
std::vector<Level_> MachineLevels()
{
    std::vector<Level_> levels;
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("ssse3"))
        levels.push_back({"ssse3", &Ssse3Kernels()});
    if (__builtin_cpu_supports("avx2"))
        levels.push_back({"avx2", &Avx2Kernels()});
#endif
    return levels;
}

} // namespace

class TestScanKernels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void levelInForce()
    {
        const QByteArray asked = qgetenv("INKCALC_SIMD");
        if (asked.isEmpty())
            QSKIP("INKCALC_SIMD not set");
        // "scalar" counts as available on any machine, because MachineLevels() lists vector levels
        // and would never match it.
        bool available = asked == "scalar";
        for (const Level_ &level : MachineLevels())
            available = available || asked == level.name;
        if (!available)
            QSKIP("this processor lacks the level asked for");
        QCOMPARE(QByteArray(LevelName(ChosenLevel())), asked);
    }

    void sameAsPlain()
    {
        const std::vector<Level_> levels = MachineLevels();
        if (levels.empty())
            QSKIP("no vector level on this processor");
        const Kernels &plain = ScalarKernels();
        // The seed is fixed, so a failing width, layout and channel fail again with the same
        // points.
        QRandomGenerator random(7);
        // 15, 16, 17 and the like around 32 and 64 give a remainder, an exact fit and one point
        // over; 130 is 2 * 64 + 2.
        for (const int width : {1, 3, 4, 15, 16, 17, 31, 32, 33, 63, 64, 65, 130}) {
            const int rows = 3;
            const qsizetype stride = 4 * width + 5; // rows that are not aligned
            std::vector<uchar> points(size_t(stride * rows));
            for (size_t i = 0; i < points.size(); ++i) {
                // Many whites, blacks and blanks, so that every branch of the formula is taken.
                const quint32 r = random.bounded(8u);
                // Two draws in eight force 255 or 0; the rest are spread over 0 to 255.
                points[i] = r == 0 ? 255 : r == 1 ? 0 : uchar(random.bounded(256u));
            }
            for (int layout = 0; layout < PixelLayouts; ++layout) {
                for (int channel = 0; channel < Channels; ++channel) {
                    const std::uint64_t expected
                        = plain.sum[layout][channel](points.data(), stride, rows, width);
                    // The values are packed without padding: the output stride is the width, so
                    // width * rows bytes hold them all.
                    std::vector<uchar> expectedValues(size_t(width * rows));
                    plain.values[layout][channel](points.data(), stride, rows, width,
                                                  expectedValues.data(), width);
                    for (const Level_ &level : levels) {
                        const QByteArray what = QByteArray(level.name) + " layout "
                            + QByteArray::number(layout) + " channel " + QByteArray::number(channel)
                            + " width " + QByteArray::number(width);
                        QVERIFY2(
                            level.kernels->sum[layout][channel](points.data(), stride, rows, width)
                                == expected,
                            what.constData());
                        // Prefilled with 0xA5 while the expected buffer starts at zero, so a point
                        // the kernel leaves unwritten does not pass as a zero.
                        std::vector<uchar> values(size_t(width * rows), 0xA5);
                        level.kernels->values[layout][channel](points.data(), stride, rows, width,
                                                               values.data(), width);
                        QVERIFY2(values == expectedValues, what.constData());
                    }
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestScanKernels)
#include "tst_calc_scankernels.moc"
