#pragma once

#include "jobview.h"

#include <QDialog>
#include <QFileDialog>
#include <QStringList>

#include <functional>

class QFrame;
class QPlainTextEdit;
class QPushButton;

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
    void ClearLines() override;
    void AppendLine(const QString &line) override;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormShow();
    void Button2Click();
    void SaveReport();
    QString ExecSaveDialog();
    double AnalyseLayer(const QString &channelName, const QImage &picture, const QString &caption);

    QFileDialog *SaveDialog1 = nullptr;
    bool placed = false;
};

extern TOKBottomDlg *OKBottomDlg;
