#pragma once

#include <QDialog>
#include <QTimer>

#include <functional>

class ImageControl;
class QFileDialog;
class QPushButton;
class QScrollArea;
class QToolButton;

// The factor of a zoom level, the 64-bit float nearest to 1 + 0.7 L (L >= 0) or to
// 1 / (1 + 0.7 |L|) (L < 0).
double ZoomFactor(int level);
// A picture side of `side` pixels at that factor: the exact product, rounded to the nearest
// integer, ties to even (15 x 1.7 gives 25, 6 / 2.4 gives 3).
int ZoomedSide(int side, double factor);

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
    QScrollArea *ScrollBox1;
    ImageControl *Image1;
    QFileDialog *OpenDialog1;
    QFileDialog *SaveDialog1;
    // Runs a file dialog and gives the chosen name, or an empty text when it was cancelled.
    // Replaceable, so the dialog can be driven without a person at the file dialog.
    std::function<QString(QFileDialog &)> RunFileDialog;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void FormShow();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void SpeedButton4Click();

    void CoverWorkArea();
    void KeepCoveringWorkArea();
    void PlaceScrollBox();
    void Zoom(int step);
    void PictureChanged();

    int m_scrollBoxWidth = 0;
    QSize m_frame; // the window frame the size was last fitted with
    bool m_fitting = false;
    int m_refits = 0; // fits since the showing, after the first
    QTimer m_fitCheck; // looks at the fit again once the window manager has answered a fit
};

extern TOKRightDlg *OKRightDlg;
