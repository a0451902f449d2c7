#include "Unit3.h"

#include "FileDialog.h"
#include "Guard.h"
#include "Unit1.h"
#include "Unit4.h"
#include "numbers.h"
#include "report.h"
#include "reportfile.h"
#include "ui_Unit3.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTextBlock>
#include <QTextLayout>

using namespace Qt::StringLiterals;

TOKBottomDlg *OKBottomDlg = nullptr;

TOKBottomDlg::TOKBottomDlg(QWidget *parent)
    : QDialog(parent)
{
    Ui::TOKBottomDlg form;
    form.setupUi(this);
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
    // Windows' edit control breaks a word too long for a line anywhere.
    Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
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
    WriteReportFile(fileName, DisplayedLines());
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

double TOKBottomDlg::AnalyseLayer(const QString &channelName, const QImage &picture,
                                  const QString &caption)
{
    return ::AnalyseLayer(channelName, picture, caption, *this);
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
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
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
