#pragma once

#include "jobview.h"

#include <QDialog>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QStringList>

#include <functional>

class QFrame;
class QThreadPool;
class QPushButton;

// The report's text area. Qt lays out a whole paragraph at every change of it, and breaking a
// word wider than the area is quadratic in the word's length; so the area refuses a paste or a
// key that would make a paragraph or the whole text longer than it can show at once, and breaks
// lines anywhere while it holds a word too long to look for its end.
class TMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TMemo(QWidget *parent = nullptr);

    static constexpr qsizetype MaxParagraphLength = 100'000;
    static constexpr qsizetype MaxTextLength = 10'000'000;
    // Words up to this long are moved whole to the next line, as the area always does.
    static constexpr qsizetype LongestWholeWord = 2'000;

protected:
    void insertFromMimeData(const QMimeData *source) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool MayInsert(const QString &text, const QString &action);
    void ChooseWrapping(bool longWordComing);
};

// The report dialog: every showing measures the job and writes the report into Memo1, which the
// user may edit and save as a text file.
class TOKBottomDlg : public QDialog, public ReportView
{
    Q_OBJECT
public:
    explicit TOKBottomDlg(QWidget *parent = nullptr);

    // The controls of Unit3.ui.
    QFrame *Bevel1 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *OKBtn = nullptr;

    // The window the job is read from; null means the main window Form1.
    MainWindowView *JobWindow = nullptr;
    // Asks for the report file's name; an empty name means the user cancelled.
    std::function<QString()> AskSaveFileName;

    // The lines Memo1 shows, a wrapped line as its pieces, without the empty line after a final
    // line break: what a save writes.
    QStringList DisplayedLines() const;

    // ReportView: the progress window Form4 and Memo1.
    void ShowProgress() override;
    void HideProgress() override;
    void SetProgressCaption(const QString &caption) override;
    void SetProgressPosition(int position) override;
    void ProcessPendingEvents() override;
    std::array<double, ChannelCount> MeasureLayer(const QImage &picture) override;
    double MeasureTarget(const Layer &layer, const ::MeasureTarget &target) override;
    void ClearLines() override;
    void AppendLine(const QString &line) override;

protected:
    // Runs a scan off the window's thread, its positions shown in order by the window's.
    void Measure(const std::function<void(const Progress &)> &scan);

    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormShow();
    void Button2Click();
    void SaveReport();
    QString ExecSaveDialog();

    QFileDialog *SaveDialog1 = nullptr;
    bool placed = false;
    QThreadPool *m_measuring = nullptr; // the report's scans and saves run here
};

extern TOKBottomDlg *OKBottomDlg;
