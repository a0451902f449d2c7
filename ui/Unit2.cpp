#include "Unit2.h"

#include "FileDialog.h"
#include "Guard.h"
#include "math1.h"
#include "picturefile.h"
#include "ui_Unit2.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>
#include <cmath>

TOKRightDlg *OKRightDlg = nullptr;

double ZoomFactor(int level)
{
    // 10 + 7 |L| is an exact integer in a double, so one division gives the nearest double.
    const double steps = 10.0 + 7.0 * std::abs(double(level));
    return level >= 0 ? steps / 10.0 : 10.0 / steps;
}

int ZoomedSide(int side, double factor)
{
    // A 64-bit mantissa holds the product exactly for sides below 2048; for larger sides fma
    // gives the product's rounding error exactly, which decides an apparent tie.
    const long double product = static_cast<long double>(side) * factor;
    long double rounded = std::nearbyint(product);
    const long double below = std::floor(product);
    if (product - below == 0.5L) {
        const long double error
            = std::fma(static_cast<long double>(side), static_cast<long double>(factor), -product);
        if (error > 0)
            rounded = below + 1;
        else if (error < 0)
            rounded = below;
    }
    return static_cast<int>(std::clamp(rounded, 0.0L, static_cast<long double>(QWIDGETSIZE_MAX)));
}

namespace {

enum class IconKind { Load, Save, ZoomIn, ZoomOut };

// 16 x 16 tool icons. Only the normal state is drawn: QIcon greys it for the disabled state.
QIcon DrawIcon(IconKind kind)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    const QColor outline(64, 64, 64);
    const QColor red(200, 0, 0);

    const auto drawSheet = [&](const QRect &r) {
        QPolygon sheet;
        sheet << r.topLeft() << QPoint(r.right() - 3, r.top()) << QPoint(r.right(), r.top() + 3)
              << r.bottomRight() << r.bottomLeft();
        p.setPen(outline);
        p.setBrush(Qt::white);
        p.drawPolygon(sheet);
        p.drawLine(r.right() - 3, r.top(), r.right() - 3, r.top() + 3);
        p.drawLine(r.right() - 3, r.top() + 3, r.right(), r.top() + 3);
        p.setPen(QColor(128, 128, 128));
        for (int y = r.top() + 5; y < r.bottom() - 1; y += 2)
            p.drawLine(r.left() + 2, y, r.right() - 2, y);
    };

    switch (kind) {
    case IconKind::Load: {
        drawSheet(QRect(1, 4, 9, 11));
        // Rays from the top right corner: a picture coming in.
        p.setPen(QColor(230, 170, 0));
        p.drawLine(12, 1, 12, 4);
        p.drawLine(14, 3, 15, 2);
        p.drawLine(13, 6, 15, 6);
        p.drawLine(10, 2, 10, 2);
        p.drawLine(14, 8, 15, 9);
        break;
    }
    case IconKind::Save: {
        // Diskette below, a sheet above, a red arrow from the sheet into the diskette.
        p.setPen(outline);
        p.setBrush(QColor(40, 70, 150));
        p.drawRect(5, 7, 10, 8);
        p.setBrush(QColor(220, 220, 220));
        p.drawRect(7, 7, 6, 3);
        p.setBrush(Qt::white);
        p.drawRect(7, 12, 6, 3);
        drawSheet(QRect(0, 0, 6, 8));
        p.setPen(Qt::NoPen);
        p.setBrush(red);
        p.drawRect(7, 1, 5, 2); // from the sheet ...
        p.drawRect(10, 1, 2, 3);
        p.drawPolygon(QPolygon({QPoint(8, 4), QPoint(13, 4), QPoint(10, 7), QPoint(11, 7)}));
        break;
    }
    case IconKind::ZoomIn:
    case IconKind::ZoomOut: {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(90, 60, 30), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10.5, 10.5), QPointF(14.5, 14.5));
        p.setPen(QPen(outline, 1.2));
        p.setBrush(QColor(210, 235, 255));
        p.drawEllipse(QPointF(6.5, 6.5), 5.5, 5.5);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        p.setBrush(red);
        p.drawRect(4, 6, 6, 2);
        if (kind == IconKind::ZoomIn)
            p.drawRect(6, 4, 2, 6);
        break;
    }
    }
    p.end();
    return QIcon(pixmap);
}

} // namespace

TOKRightDlg::TOKRightDlg(QWidget *parent)
    : QDialog(parent)
{
    Ui::TOKRightDlg layout;
    layout.setupUi(this);
    OKBtn = layout.OKBtn;
    CancelBtn = layout.CancelBtn;
    SpeedButton1 = layout.SpeedButton1;
    SpeedButton2 = layout.SpeedButton2;
    SpeedButton3 = layout.SpeedButton3;
    SpeedButton4 = layout.SpeedButton4;
    ScrollBox1 = layout.ScrollBox1;
    Image1 = layout.Image1;
    // A fixed dialog border: title and close box only, never resized by hand.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    SpeedButton1->setIcon(DrawIcon(IconKind::Load));
    SpeedButton2->setIcon(DrawIcon(IconKind::Save));
    SpeedButton3->setIcon(DrawIcon(IconKind::ZoomIn));
    SpeedButton4->setIcon(DrawIcon(IconKind::ZoomOut));
    m_scrollBoxWidth = ScrollBox1->width();

    const QString suffix = QStringLiteral("bmp");
    const QString filter = QStringLiteral("точечный рисунок (*.bmp)");
    OpenDialog1 = MakeFileDialog(this, QFileDialog::AcceptOpen, suffix, filter);
    OpenDialog1->setWindowTitle(QStringLiteral("Открыть"));
    SaveDialog1 = MakeFileDialog(this, QFileDialog::AcceptSave, suffix, filter);
    SaveDialog1->setWindowTitle(QStringLiteral("Сохранить как"));
    RunFileDialog = [](QFileDialog &dialog) {
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };

    m_fitCheck.setSingleShot(true);
    m_fitCheck.setInterval(200);
    connect(&m_fitCheck, &QTimer::timeout, this, &TOKRightDlg::KeepCoveringWorkArea);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(SpeedButton1, &QToolButton::clicked, this, Guarded([this] { SpeedButton1Click(); }));
    connect(SpeedButton2, &QToolButton::clicked, this, Guarded([this] { SpeedButton2Click(); }));
    connect(SpeedButton3, &QToolButton::clicked, this, Guarded([this] { SpeedButton3Click(); }));
    connect(SpeedButton4, &QToolButton::clicked, this, Guarded([this] { SpeedButton4Click(); }));
    PictureChanged();
}

void TOKRightDlg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Runs before the window becomes visible; a window manager's own show events are not ours.
    if (!event->spontaneous()) {
        m_refits = 0;
        CoverWorkArea();
        RunGuarded([this] { FormShow(); });
    }
}

void TOKRightDlg::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    PlaceScrollBox();
    KeepCoveringWorkArea();
}

void TOKRightDlg::moveEvent(QMoveEvent *event)
{
    QDialog::moveEvent(event);
    KeepCoveringWorkArea();
}

void TOKRightDlg::KeepCoveringWorkArea()
{
    // A window manager tells the frame only after the first showing, and while it frames the
    // window its reports can lag: an old size read against the new frame gives a frame
    // hundreds of pixels wide, and the dialog would be fitted to a corner of the screen. So
    // the fit is checked again at every change of size or place until the frame is known and
    // the size is right; the place is only set again with a new frame, as the dialog may be
    // moved. A window manager that never grants the size is given up on after a few tries.
    if (!isVisible() || m_fitting || m_refits >= 8)
        return;
    const QSize frame = frameGeometry().size() - size();
    const QSize fitted = QGuiApplication::primaryScreen()->availableGeometry().size() - frame;
    if (frame == m_frame && size() == fitted)
        return;
    ++m_refits;
    CoverWorkArea();
}

void TOKRightDlg::FormShow()
{
    ZoomLevel = 0;
    SpeedButton3Click();
    SpeedButton4Click();
    m_scrollBoxWidth = QGuiApplication::primaryScreen()->geometry().width() - 70;
    PlaceScrollBox();
    Image1->setAutoSize(true);
    if (CurrentRoller >= 1 && CurrentRoller <= RollerCount
        && RollerSlots[CurrentRoller - 1].HasPicture == 1) {
        // The dialog holds what it shows: OK then gives the roller back its own picture, and
        // zooming scales that picture, not the one loaded last for another roller.
        WorkingBitmap = RollerSlots[CurrentRoller - 1].Picture;
        LoadedWidth = WorkingBitmap.width();
        LoadedHeight = WorkingBitmap.height();
        Image1->setPicture(WorkingBitmap);
    }
    Image1->setAutoSize(false);
    PictureChanged();
}

void TOKRightDlg::SpeedButton1Click()
{
    const QString fileName = RunFileDialog(*OpenDialog1);
    if (fileName.isEmpty())
        return;
    Image1->setAutoSize(true);
    const QImage picture = ReadPictureFile(fileName);
    WorkingBitmap = picture;
    LoadedHeight = picture.height();
    LoadedWidth = picture.width();
    Image1->setPicture(WorkingBitmap);
    PictureChanged();
}

void TOKRightDlg::SpeedButton2Click()
{
    // The button is disabled without a picture, so no empty file is ever written.
    if (Image1->picture().isNull())
        return;
    const QString fileName = RunFileDialog(*SaveDialog1);
    if (fileName.isEmpty())
        return;
    WritePictureFile(fileName, Image1->picture());
}

void TOKRightDlg::SpeedButton3Click()
{
    Zoom(+1);
}

void TOKRightDlg::SpeedButton4Click()
{
    Zoom(-1);
}

void TOKRightDlg::CoverWorkArea()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The frame is known once the window has been shown; until then it counts as none.
    const QSize frame = frameGeometry().size() - size();
    m_frame = frame;
    // Setting the size and place reports back here; those reports are of this fit.
    m_fitting = true;
    setFixedSize(area.size() - frame);
    move(area.topLeft());
    m_fitting = false;
    PlaceScrollBox();
    // The answer to this fit may change nothing the dialog is told of (a size it already
    // has), so it is not left to the next report alone.
    if (isVisible())
        m_fitCheck.start();
}

void TOKRightDlg::PlaceScrollBox()
{
    // Kept at the right edge over the full height, whatever the window's size.
    ScrollBox1->setGeometry(width() - m_scrollBoxWidth, 0, m_scrollBoxWidth, height());
}

void TOKRightDlg::Zoom(int step)
{
    Image1->setAutoSize(false);
    ZoomLevel += step;
    const double factor = ZoomFactor(ZoomLevel);
    // Always from the picture loaded (or taken from the roller) last, so steps never drift.
    const int zoomedHeight = ZoomedSide(LoadedHeight, factor);
    const int zoomedWidth = ZoomedSide(LoadedWidth, factor);
    Image1->resize(zoomedWidth, zoomedHeight);
}

void TOKRightDlg::PictureChanged()
{
    SpeedButton2->setEnabled(!Image1->picture().isNull());
}
