// Pastes into the report's text area and keys typed into it, each timed until the area is
// painted again: the longest one-line paste it takes, a 1 MB one-line paste (refused with a box,
// answered at once), 10 MB in short lines, a key typed into the longest line; beside the same
// in a plain QPlainTextEdit that does not wrap (what inserting and painting the text costs at
// least) and with Qt's own word-or-anywhere wrapping of one long word (what the area did before).
#include "AppSetup.h"
#include "Unit3.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

QString OneLine(qsizetype length)
{
    return QString(length, QLatin1Char('a'));
}

QString ShortLines(qsizetype length)
{
    QString text;
    text.reserve(length);
    while (text.size() + 80 <= length)
        text += QStringLiteral("строка отчета, как их пишут люди: слова и числа 12,5 мл %1\n")
                    .arg(text.size(), 20);
    return text;
}

enum class Area { Memo, PlainNoWrap, PlainWordOrAnywhere };

// Pastes the text, or with `typeAfter` pastes it untimed and times one key typed into it.
void Run(benchmark::State &state, Area area, const QString &text, bool typeAfter)
{
    QGuiApplication::clipboard()->setText(text);
    // Answers the refusal box at once.
    QTimer answer;
    answer.setInterval(0);
    QObject::connect(&answer, &QTimer::timeout, [] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible())
                box->done(QMessageBox::Ok);
        }
    });
    answer.start();
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<QPlainTextEdit> edit;
        if (area == Area::Memo) {
            edit = std::make_unique<TMemo>();
        } else {
            edit = std::make_unique<QPlainTextEdit>();
            edit->setWordWrapMode(area == Area::PlainNoWrap
                                      ? QTextOption::NoWrap
                                      : QTextOption::WrapAtWordBoundaryOrAnywhere);
        }
        edit->setGeometry(16, 16, 345, 225);
        edit->show();
        QApplication::processEvents();
        if (typeAfter) {
            edit->paste();
            edit->repaint();
            QApplication::processEvents();
        }
        state.ResumeTiming();

        if (typeAfter)
            QTest::keyClick(edit.get(), Qt::Key_B);
        else
            edit->paste();
        edit->repaint();
        QApplication::processEvents();

        state.PauseTiming();
        state.counters["kept"] = double(edit->document()->characterCount() - 1);
        edit.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void Paste(benchmark::State &state, Area area, const QString &text)
{
    Run(state, area, text, false);
}

void Type(benchmark::State &state, Area area, const QString &text)
{
    Run(state, area, text, true);
}

constexpr qsizetype MB = 1'000'000;

} // namespace

BENCHMARK_CAPTURE(Paste, memo_largest_one_line, Area::Memo, OneLine(TMemo::MaxParagraphLength))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Paste, nowrap_largest_one_line, Area::PlainNoWrap,
                  OneLine(TMemo::MaxParagraphLength))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Paste, qt_word_or_anywhere_largest_one_line, Area::PlainWordOrAnywhere,
                  OneLine(TMemo::MaxParagraphLength))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(Paste, memo_1MB_one_line_refused, Area::Memo, OneLine(MB))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Paste, memo_over_largest_one_line_refused, Area::Memo,
                  OneLine(TMemo::MaxParagraphLength + 1))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Paste, nowrap_1MB_one_line, Area::PlainNoWrap, OneLine(MB))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Type, memo_key_in_largest_one_line, Area::Memo,
                  OneLine(TMemo::MaxParagraphLength - 1))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Type, nowrap_key_in_largest_one_line, Area::PlainNoWrap,
                  OneLine(TMemo::MaxParagraphLength - 1))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Paste, memo_10MB_short_lines, Area::Memo, ShortLines(10 * MB))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Paste, nowrap_10MB_short_lines, Area::PlainNoWrap, ShortLines(10 * MB))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform warns at every window shown.
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QApplication application(argc, argv);
    SetUpApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
