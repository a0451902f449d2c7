#include "Unit3.h"

#include "FileDialog.h"
#include "Guard.h"
#include "LongWork.h"
#include "MessageBox.h"
#include "Unit1.h"
#include "Unit4.h"
#include "coverage.h"
#include "numbers.h"
#include "report.h"
#include "reportfile.h"
#include "ui_Unit3.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QMutex>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QThreadPool>
#include <QTimer>

using namespace Qt::StringLiterals;

TOKBottomDlg *OKBottomDlg = nullptr;

namespace {

// The longest stretch of the text without a place where a line may break.
qsizetype LongestWord(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    qsizetype longest = 0;
    qsizetype last = 0;
    for (qsizetype at = finder.toNextBoundary(); at >= 0; at = finder.toNextBoundary()) {
        longest = std::max(longest, at - last);
        last = at;
    }
    return longest;
}

bool HoldsLongWord(const QTextDocument &document)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.length() > TMemo::LongestWholeWord
            && LongestWord(block.text()) > TMemo::LongestWholeWord)
            return true;
    }
    return false;
}

bool IsParagraphBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator;
}

} // namespace

TMemo::TMemo(QWidget *parent)
    : QPlainTextEdit(parent)
{
    // Windows' edit control breaks a word too long for a line anywhere.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Typing can make a long word too; checked once the key is handled.
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
        if (added > 0 || removed > 0)
            QTimer::singleShot(0, this, [this] { ChooseWrapping(false); });
    });
}

void TMemo::ChooseWrapping(bool longWordComing)
{
    const bool anywhere = longWordComing || HoldsLongWord(*document());
    const QTextOption::WrapMode mode
        = anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
    if (wordWrapMode() != mode)
        setWordWrapMode(mode);
}

bool TMemo::MayInsert(const QString &text, const QString &action)
{
    const QTextCursor cursor = textCursor();
    const QTextBlock first = document()->findBlock(cursor.selectionStart());
    const QTextBlock last = document()->findBlock(cursor.selectionEnd());
    const qsizetype before = cursor.selectionStart() - first.position();
    const qsizetype after = last.position() + last.length() - 1 - cursor.selectionEnd();
    const qsizetype total = document()->characterCount() - 1
        - (cursor.selectionEnd() - cursor.selectionStart()) + text.size();

    qsizetype longest = 0;
    qsizetype paragraph = before;
    for (const QChar c : text) {
        if (IsParagraphBreak(c)) {
            longest = std::max(longest, paragraph);
            paragraph = 0;
        } else {
            ++paragraph;
        }
    }
    longest = std::max(longest, paragraph + after);

    const QLocale russian(QLocale::Russian);
    QString refusal;
    if (total > MaxTextLength) {
        refusal = QStringLiteral("Текст отчета длиннее %1 символов не помещается в окно: %2, "
                                 "текст остался прежним.")
                      .arg(russian.toString(MaxTextLength), action);
    } else if (longest > MaxParagraphLength) {
        refusal = QStringLiteral("Строка длиннее %1 символов (без перевода строки) не "
                                 "помещается в окно отчета: %2, текст остался прежним.")
                      .arg(russian.toString(MaxParagraphLength), action);
    }
    if (refusal.isEmpty())
        return true;
    ShowOwnerlessMessage(QStringLiteral("ошибка"), refusal, window());
    return false;
}

void TMemo::insertFromMimeData(const QMimeData *source)
{
    if (!source || isReadOnly())
        return;
    const QString text = source->text();
    if (!MayInsert(text, QStringLiteral("вставка отменена")))
        return;
    // Chosen before the paste is laid out: a long word laid out word-wise is what freezes.
    const QTextCursor cursor = textCursor();
    const QTextBlock first = document()->findBlock(cursor.selectionStart());
    const QTextBlock last = document()->findBlock(cursor.selectionEnd());
    const QString joined = first.text().left(cursor.selectionStart() - first.position()) + text
        + last.text().mid(cursor.selectionEnd() - last.position());
    ChooseWrapping(
        joined.size() > LongestWholeWord
        && (wordWrapMode() == QTextOption::WrapAnywhere || LongestWord(joined) > LongestWholeWord));
    QPlainTextEdit::insertFromMimeData(source);
}

void TMemo::keyPressEvent(QKeyEvent *event)
{
    const QString text = event->text();
    const bool typesText = !text.isEmpty() && text.front().isPrint()
        && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (typesText && !MayInsert(text, QStringLiteral("ввод отменён"))) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

TOKBottomDlg::TOKBottomDlg(QWidget *parent)
    : QDialog(parent)
{
    Ui::TOKBottomDlg form;
    form.setupUi(this);
    m_measuring = new QThreadPool(this);
    m_measuring->setMaxThreadCount(1);
    Bevel1 = form.Bevel1;
    Memo1 = form.Memo1;
    Button2 = form.Button2;
    OKBtn = form.OKBtn;
    setFixedSize(size());
    // A close box only: a report dialog minimised away would leave the main window locked with
    // nothing to see.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    Memo1->setAccessibleName(windowTitle());
    OKBtn->setFocus();
    AskSaveFileName = [this] { return ExecSaveDialog(); };

    connect(Button2, &QPushButton::clicked, this, Guarded([this] { Button2Click(); }));
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
}

void TOKBottomDlg::showEvent(QShowEvent *event)
{
    if (!event->spontaneous()) {
        // Centred the first time; move() marks the place as chosen, so later showings keep
        // wherever the user left the dialog.
        if (!placed) {
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen).topLeft());
            placed = true;
        }
        // A failed report still opens the dialog, with an empty text area.
        RunGuarded([this] { FormShow(); });
    }
    QDialog::showEvent(event);
}

void TOKBottomDlg::keyPressEvent(QKeyEvent *event)
{
    // There is no cancel button, so Esc does not close the dialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TOKBottomDlg::FormShow()
{
    ClearLines();
    MainWindowView &window = JobWindow ? *JobWindow : *Form1;
    BuildReport(window, *this, DecimalSeparator());
}

void TOKBottomDlg::Button2Click()
{
    SaveReport();
}

void TOKBottomDlg::SaveReport()
{
    const QString fileName = AskSaveFileName();
    if (fileName.isEmpty())
        return;
    const QStringList lines = DisplayedLines();
    // Written off the window's thread: behind a disk that does not answer (a network mount gone
    // away) the windows still repaint, though they take no input until the write ends.
    RunLongWork(
        *m_measuring, [&] { WriteReportFile(fileName, lines); }, nullptr, {},
        QEventLoop::ExcludeUserInputEvents);
}

QString TOKBottomDlg::ExecSaveDialog()
{
    // Kept between saves, so the dialog reopens in the folder last used.
    if (!SaveDialog1) {
        SaveDialog1
            = MakeFileDialog(this, QFileDialog::AcceptSave, u"txt"_s, u"текстовый файл (*txt)"_s);
        SaveDialog1->setObjectName(u"SaveDialog1"_s);
    }
    if (SaveDialog1->exec() != QDialog::Accepted)
        return {};
    return SaveDialog1->selectedFiles().value(0);
}

QStringList TOKBottomDlg::DisplayedLines() const
{
    QStringList lines;
    const QTextDocument *document = Memo1->document();
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Lays the block out if it has not been shown yet.
        layout->blockBoundingRect(block);
        const QTextLayout *blockLayout = block.layout();
        const QString text = block.text();
        if (blockLayout->lineCount() == 0) {
            lines.append(text);
            continue;
        }
        for (int i = 0; i < blockLayout->lineCount(); ++i) {
            const QTextLine line = blockLayout->lineAt(i);
            QString piece = text.mid(line.textStart(), line.textLength());
            piece.remove(QChar::LineSeparator);
            lines.append(piece);
        }
    }
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

void TOKBottomDlg::ShowProgress()
{
    Form4->ShowPainted();
}

void TOKBottomDlg::HideProgress()
{
    Form4->hide();
}

void TOKBottomDlg::SetProgressCaption(const QString &caption)
{
    Form4->SetCaption(caption);
}

void TOKBottomDlg::SetProgressPosition(int position)
{
    // QProgressBar repaints itself at once whenever the bar visibly grows, so a single large
    // picture shows its progress without the event loop running.
    Form4->ProgressBar1->setValue(position);
}

void TOKBottomDlg::ProcessPendingEvents()
{
    // The windows repaint while each layer is measured: see MeasureLayer.
}

void TOKBottomDlg::Measure(const std::function<void(const Progress &)> &scan)
{
    // Off the window's thread, which meanwhile repaints and nothing else: the report dialog is
    // on its way to the screen and takes no input yet. Each new position the scan reaches is
    // handed over and shown in order by the window's thread, as if the scan ran there.
    QMutex handing;
    QList<int> reached;
    int last = -1;
    const Progress progress([&](qint64 done, qint64 total) {
        const int position = ProgressPosition(done, total);
        if (position == last)
            return;
        last = position;
        const QMutexLocker lock(&handing);
        reached.append(position);
    });
    const auto show = [this, &handing, &reached] {
        QList<int> positions;
        {
            const QMutexLocker lock(&handing);
            positions.swap(reached);
        }
        for (const int position : std::as_const(positions))
            SetProgressPosition(position);
    };
    RunLongWork(
        *m_measuring, [&] { scan(progress); }, &progress, show, QEventLoop::ExcludeUserInputEvents);
    show();
}

std::array<double, ChannelCount> TOKBottomDlg::MeasureLayer(const QImage &picture)
{
    std::array<double, ChannelCount> shares {};
    Measure([&](const Progress &progress) { shares = MeasureChannels(picture, progress); });
    return shares;
}

double TOKBottomDlg::MeasureTarget(const Layer &layer, const ::MeasureTarget &target)
{
    double share = 0;
    Measure([&](const Progress &progress) { share = ::MeasureLayer(layer, target, progress); });
    return share;
}

void TOKBottomDlg::ClearLines()
{
    Memo1->clear();
}

void TOKBottomDlg::AppendLine(const QString &line)
{
    // Each line ends with a line break, so the caret can go on below the last one; that final
    // empty line is not part of the report.
    QTextCursor cursor(Memo1->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(line + u'\n');
}
