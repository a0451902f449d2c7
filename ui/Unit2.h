#pragma once

#include "MeasuredShares.h"
#include "Zoom.h"
#include "layercoverage.h"
#include "math1.h"
#include "picturefile.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <utility>

class ImageControl;
class QFileDialog;
class QListWidget;
class QLabel;
class QProgressDialog;
class QPushButton;
class QScrollArea;
class QThreadPool;
class QToolButton;
class WorkAreaFit;

// The picture dialog: loads a roller's layer from a file, shows it at zoom steps, saves it.
// The main window opens it for CurrentRoller and on OK copies WorkingBitmap into that roller.
class TOKRightDlg : public QDialog
{
    Q_OBJECT
public:
    explicit TOKRightDlg(QWidget *parent = nullptr);

    // The controls of the layout (Unit2.ui), by their names there.
    QPushButton *OKBtn;
    QPushButton *CancelBtn;
    QToolButton *SpeedButton1;
    QToolButton *SpeedButton2;
    QToolButton *SpeedButton3;
    QToolButton *SpeedButton4;
    QToolButton *SpeedButton5; // toggles the image between the picture and its channel's ink
    QLabel *Label1; // the roller's channel
    QLabel *Label2; // the share of the shown picture that the channel covers
    QLabel *Label3; // the zoom, in per cent
    QLabel *Label4; // the layer's size: pixels, and where its file tells, dpi and centimetres
    QLabel *Label5; // what is wrong with that size against the image typed in the main window
    QPushButton *Button1; // puts the layer's size into the main window's width and height
    QLabel *Label6; // "форма:"
    // What the roller measures of the layer: a plate, or the picture's colour.
    QListWidget *ListBox1;
    QScrollArea *ScrollBox1;
    ImageControl *Image1;
    QFileDialog *OpenDialog1;
    QFileDialog *SaveDialog1;
    // Runs a file dialog and gives the chosen name, or an empty text when it was cancelled.
    // Replaceable, so the dialog can be driven without a person at the file dialog.
    std::function<QString(QFileDialog &)> RunFileDialog;
    // The colour of the roller's panel, whose channel the dialog measures and shows: by default
    // the main window's panel of CurrentRoller.
    std::function<TColor()> RollerColor;
    // The text of the main window's field EditN (10 height, 11 width) and a new text for it: by
    // default Form1's fields.
    std::function<QString(int)> FieldText;
    std::function<void(int, const QString &)> SetFieldText;
    // Reads a layer file; ReadLayerFile unless replaced, at the page chosen (ChoosePage).
    std::function<Layer(const QString &, const Progress &)> ReadPicture;
    // Asks the page and resolution of a PDF, PostScript or EPS file (AskPageRender unless
    // replaced); false when cancelled.
    std::function<bool(int pageCount, PageRender &page)> AskPage;
    // Called on the window's thread while a load, save or scan runs: once before it starts, at
    // every look at its progress, and once after it has ended.
    std::function<void(QProgressDialog &, const Progress &)> WatchWork;
    // How long a load, save or scan runs before its progress window shows, in milliseconds.
    int ProgressDelay = 333;

public Q_SLOTS:
    // Esc and the close box stop a running load, save or scan instead of closing the dialog.
    void reject() override;
    // Closing lets go of the ink view: it is as large as its layer.
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void FormShow();
    void SpeedButton1Click();
    // For a PDF, PostScript or EPS file, asks which page to read and at what resolution; false
    // when the person cancelled.
    bool ChoosePage(const QString &fileName);
    void SpeedButton2Click();
    void SpeedButton3Click();
    void SpeedButton4Click();
    void SpeedButton5Click();
    void Button1Click();

    void PlaceScrollBox();
    void Zoom(int step);
    void ZoomTo(int level);
    void ZoomToFit();
    // The lowest level zooming out goes to.
    int LowestLevel() const;
    void ShowZoom();
    void ShowSize();
    void PictureChanged();
    void ShowCoverage(bool waitingAllowed);
    void PlaceCoverageLines();
    void MeasureWhenIdle(int delay);
    void ShowInkView();
    // Fills the plate list for the layer shown and the roller's channel, the measured entry chosen.
    void ShowPlates();
    void ListBox1Click(int entry);
    // What the roller measures of the layer shown.
    MeasureTarget Target() const;
    // Runs `work` on another thread while the dialog takes only the stop (button, Esc): a wait
    // cursor at once, a progress window after ProgressDelay. Throws what the work threw: Stopped
    // when it honoured the stop. Returns whether the stop was pressed too late, the work having
    // got to its end all the same.
    bool RunWithProgress(const QString &caption, const std::function<void(const Progress &)> &work);
    // The same for work whose result can be dropped (a load, a scan): a stop pressed too late
    // drops it all the same, as the person asked, and throws Stopped.
    void RunUnlessStopped(const QString &caption,
                          const std::function<void(const Progress &)> &work);
    // The channel of the roller's ink, none while the roller has no channel's colour.
    std::optional<Channel> RollerChannel() const;

    MeasuredShares m_measured;
    struct InkView
    {
        qint64 key = 0;
        QString measured;
        QImage view;
    };
    InkView m_inkView; // the one last made: a view is as large as its picture
    const Progress *m_work = nullptr; // the load, save or scan running now
    PageRender m_page; // of the file being loaded
    QThreadPool *m_workThread = nullptr; // where it runs

    bool m_fitted = false; // shown whole by the fit: kept whole when the window's size changes
    int m_scrollBoxWidth = 0;
    int m_shareLineHeight = 0; // the layout's height of Label2, at the least
    WorkAreaFit *m_fit = nullptr; // the dialog covers the screen's work area
    bool m_fillingPlates = false; // the plate list is being filled, not clicked
};

extern TOKRightDlg *OKRightDlg;
