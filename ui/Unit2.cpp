#include "Unit2.h"

#include "FileDialog.h"
#include "Guard.h"
#include "LongWork.h"
#include "MessageBox.h"
#include "Unit1.h"
#include "coverage.h"
#include "failure.h"
#include "numbers.h"
#include "plates.h"
#include "ui_Unit2.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QMoveEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressDialog>
#include <QScreen>
#include <QShowEvent>
#include <QSvgRenderer>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>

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

// The tool icons are in the ui library's resources, which a static library registers itself.
static void RegisterIcons()
{
    Q_INIT_RESOURCE(AppIcons);
}

namespace {

// A 16 x 16 tool icon from the program's resources. Only the normal state is drawn: QIcon greys
// it for the disabled state.
QIcon ToolIcon(const QString &name)
{
    static const bool registered = (RegisterIcons(), true);
    Q_UNUSED(registered);
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QSvgRenderer(QStringLiteral(":/inkcalc/icons/%1.svg").arg(name)).render(&painter);
    painter.end();
    return QIcon(pixmap);
}

// The file name patterns of every picture format this Qt reads.
QString ReadablePicturePatterns()
{
    QStringList patterns;
    for (const QString &suffix : ReadablePictureSuffixes())
        patterns << QStringLiteral("*.") + suffix;
    patterns.sort();
    return patterns.join(u' ');
}

// A picture this large is measured after the dialog has appeared, with its progress window,
// rather than while it is being shown.
constexpr qint64 LargePicturePixels = 4'000'000;

// Position callbacks of a scan, as permille of a run of `parts` scans of which this is `part`;
// they end the scan when the person pressed stop.
ProgressCallback ScanProgress(PictureProgress *progress, int part, int parts)
{
    if (!progress)
        return {};
    return [progress, part, parts](int position) {
        if (progress->stopRequested)
            throw Stopped();
        progress->permille = (part * 100 + position) * 10 / parts;
    };
}

// A channel's name is one word, which word wrap cannot break: in a narrow tool panel its font
// is made smaller until it fits.
void FitOneLine(QLabel *label)
{
    QFont font = label->parentWidget()->font();
    const QString text = label->text();
    while (QFontMetrics(font).horizontalAdvance(text) > label->width() && font.pointSizeF() > 5)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    label->setFont(font);
}

} // namespace

TOKRightDlg::TOKRightDlg(QWidget *parent)
    // A window of the main window's, so that it cannot be minimised away from it.
    : QDialog(parent ? parent : Form1)
{
    Ui::TOKRightDlg layout;
    layout.setupUi(this);
    OKBtn = layout.OKBtn;
    CancelBtn = layout.CancelBtn;
    SpeedButton1 = layout.SpeedButton1;
    SpeedButton2 = layout.SpeedButton2;
    SpeedButton3 = layout.SpeedButton3;
    SpeedButton4 = layout.SpeedButton4;
    SpeedButton5 = layout.SpeedButton5;
    Label1 = layout.Label1;
    Label2 = layout.Label2;
    ScrollBox1 = layout.ScrollBox1;
    Image1 = layout.Image1;
    // A fixed dialog border: title and close box only, never resized by hand.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    SpeedButton1->setIcon(ToolIcon(QStringLiteral("load")));
    SpeedButton2->setIcon(ToolIcon(QStringLiteral("save")));
    SpeedButton3->setIcon(ToolIcon(QStringLiteral("zoom-in")));
    SpeedButton4->setIcon(ToolIcon(QStringLiteral("zoom-out")));
    SpeedButton5->setIcon(ToolIcon(QStringLiteral("ink")));
    m_scrollBoxWidth = ScrollBox1->width();
    m_shareLineHeight = Label2->height();

    const QString suffix = QStringLiteral("bmp");
    const QString filter = QStringLiteral("точечный рисунок (*.bmp)");
    OpenDialog1 = MakeFileDialog(this, QFileDialog::AcceptOpen, suffix, filter);
    OpenDialog1->setNameFilters(
        {filter, QStringLiteral("все рисунки (%1)").arg(ReadablePicturePatterns())});
    OpenDialog1->selectNameFilter(filter);
    OpenDialog1->setWindowTitle(QStringLiteral("Открыть"));
    SaveDialog1 = MakeFileDialog(this, QFileDialog::AcceptSave, suffix, filter);
    SaveDialog1->setWindowTitle(QStringLiteral("Сохранить как"));
    RunFileDialog = [](QFileDialog &dialog) {
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };
    RollerColor = [] { return Form1 ? Form1->PanelColor(CurrentRoller) : TColor(0); };
    ReadPicture = [](const QString &fileName, PictureProgress *progress) {
        return ReadLayerFile(fileName, progress);
    };

    // Its own thread, so that a loader that spreads its work over Qt's shared pool finds all of
    // the pool's threads free.
    m_workThread = new QThreadPool(this);
    m_workThread->setMaxThreadCount(1);

    m_fitCheck.setSingleShot(true);
    m_fitCheck.setInterval(200);
    connect(&m_fitCheck, &QTimer::timeout, this, &TOKRightDlg::KeepCoveringWorkArea);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(SpeedButton1, &QToolButton::clicked, this, Guarded([this] { SpeedButton1Click(); }));
    connect(SpeedButton2, &QToolButton::clicked, this, Guarded([this] { SpeedButton2Click(); }));
    connect(SpeedButton3, &QToolButton::clicked, this, Guarded([this] { SpeedButton3Click(); }));
    connect(SpeedButton4, &QToolButton::clicked, this, Guarded([this] { SpeedButton4Click(); }));
    connect(SpeedButton5, &QToolButton::clicked, this, Guarded([this] { SpeedButton5Click(); }));
    PictureChanged();
}

void TOKRightDlg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Runs before the window becomes visible; a window manager's own show events are not ours.
    if (!event->spontaneous()) {
        m_refits = 0;
        // Each showing starts on OK, whichever button had the focus when it last closed: Enter
        // then accepts, as the default button.
        OKBtn->setFocus();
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
    // The roller's channel may have changed since the last showing; the view starts as the
    // picture.
    SpeedButton5->setChecked(false);
    Image1->setView(QImage());
    PictureChanged();
    ShowCoverage(false);
}

void TOKRightDlg::SpeedButton1Click()
{
    const QString fileName = RunFileDialog(*OpenDialog1);
    if (fileName.isEmpty())
        return;
    // A load that fails or is stopped leaves everything as it was, the zoom included.
    QImage picture;
    try {
        RunUnlessStopped(QStringLiteral("загрузка рисунка"), [&](PictureProgress &progress) {
            picture = ReadPicture(fileName, &progress);
        });
    } catch (const Stopped &) {
        return; // the person stopped it: nothing to tell
    }
    Image1->setAutoSize(true);
    WorkingBitmap = picture;
    LoadedHeight = picture.height();
    LoadedWidth = picture.width();
    Image1->setPicture(WorkingBitmap);
    PictureChanged();
    ShowCoverage(true);
    ShowInkView();
}

void TOKRightDlg::SpeedButton2Click()
{
    // The button is disabled without a picture, so no empty file is ever written.
    if (Image1->picture().isNull())
        return;
    // The picture, never the ink view drawn in its place.
    const QImage picture = Image1->picture();
    // A BMP cannot hold plates: a CMYK layer is saved as a CMYK TIFF.
    const bool plates = IsCmykPicture(picture);
    const QString filter = plates ? QStringLiteral("рисунок CMYK TIFF (*.tif *.tiff)")
                                  : QStringLiteral("точечный рисунок (*.bmp)");
    SaveDialog1->setNameFilters({filter});
    SaveDialog1->setDefaultSuffix(plates ? QStringLiteral("tif") : QStringLiteral("bmp"));
    const QString fileName = RunFileDialog(*SaveDialog1);
    if (fileName.isEmpty())
        return;
    bool stopCameLate = false;
    try {
        stopCameLate
            = RunWithProgress(QStringLiteral("сохранение рисунка"), [&](PictureProgress &progress) {
                  WritePictureFile(fileName, picture, &progress);
              });
    } catch (const Stopped &) {
        return; // the old file is as it was: nothing to tell
    }
    // The person expects nothing saved; the file is saved all the same.
    if (stopCameLate) {
        FittedMessageBox box(QMessageBox::Information, QStringLiteral("Расход краски"),
                             QStringLiteral("Файл \"%1\" сохранён полностью: остановить "
                                            "сохранение было уже нельзя.")
                                 .arg(QDir::toNativeSeparators(fileName)),
                             this);
        box.exec();
    }
}

void TOKRightDlg::SpeedButton3Click()
{
    Zoom(+1);
}

void TOKRightDlg::SpeedButton4Click()
{
    Zoom(-1);
}

void TOKRightDlg::SpeedButton5Click()
{
    ShowInkView();
}

void TOKRightDlg::reject()
{
    if (m_work) {
        m_work->stopRequested = true;
        return;
    }
    QDialog::reject();
}

QString TOKRightDlg::Channel() const
{
    const std::optional<int> channel = ChannelIndexOfColor(RollerColor());
    return channel ? ChannelNames[*channel] : QString();
}

void TOKRightDlg::ShowCoverage(bool waitingAllowed)
{
    const QString channel = Channel();
    Label1->setText(channel.isEmpty() ? QStringLiteral("канал не выбран") : channel);
    PlaceCoverageLines();
    const QImage picture = Image1->picture();
    if (channel.isEmpty() || picture.isNull()) {
        Label2->setText(QStringLiteral("—"));
        PlaceCoverageLines();
        return;
    }
    const auto key = std::make_pair(picture.cacheKey(), channel);
    auto found = m_measured.constFind(key);
    if (found == m_measured.constEnd()) {
        const auto measure = [&](PictureProgress *progress) {
            // Every ink in one read: a share of zero then says at once whether the layer is
            // blank or holds other inks (a grey plate).
            const std::array<double, ChannelCount> shares
                = MeasureChannels(picture, ScanProgress(progress, 0, 1));
            Measured measured;
            measured.share = shares[ChannelIndexOfName(channel)];
            if (measured.share == 0)
                measured.note = ZeroShareNote(channel, shares, IsCmykPicture(picture));
            return measured;
        };
        Measured measured;
        if (!waitingAllowed && qint64(picture.width()) * picture.height() > LargePicturePixels) {
            // Measured with its progress window once the dialog is on screen.
            Label2->setText(QStringLiteral("…"));
            MeasureWhenIdle(0);
            return;
        }
        if (waitingAllowed) {
            try {
                RunUnlessStopped(QStringLiteral("подсчет краски ") + channel,
                                 [&](PictureProgress &progress) { measured = measure(&progress); });
            } catch (const Stopped &) {
                Label2->setText(QStringLiteral("не подсчитано"));
                return;
            }
        } else {
            measured = measure(nullptr);
        }
        if (m_measured.size() >= 64)
            m_measured.clear();
        found = m_measured.insert(key, measured);
    }
    const QString share = FormatReportNumber(found->share * 100, DecimalSeparator());
    Label2->setText(share + QStringLiteral(" %")
                    + (found->note.isEmpty() ? QString() : QStringLiteral(" — ") + found->note));
    PlaceCoverageLines();
}

void TOKRightDlg::MeasureWhenIdle(int delay)
{
    QTimer::singleShot(delay, this, [this] {
        if (!isVisible())
            return;
        // Not inside another piece of work's waiting: its stop and controls are its own.
        if (m_work)
            MeasureWhenIdle(100);
        else
            RunGuarded([this] { ShowCoverage(true); });
    });
}

void TOKRightDlg::ShowInkView()
{
    const QImage picture = Image1->picture();
    const QString channel = Channel();
    if (!SpeedButton5->isChecked() || picture.isNull() || channel.isEmpty()) {
        SpeedButton5->setChecked(false);
        Image1->setView(QImage());
        return;
    }
    if (m_inkView.key != picture.cacheKey() || m_inkView.channel != channel
        || m_inkView.view.isNull()) {
        // The old view goes first: two views of a large layer need not be held at once.
        m_inkView = InkView();
        QImage view;
        try {
            RunUnlessStopped(QStringLiteral("краска ") + channel, [&](PictureProgress &progress) {
                view = InkViewPicture(channel, picture, ScanProgress(&progress, 0, 1));
            });
        } catch (const Stopped &) {
            SpeedButton5->setChecked(false);
            Image1->setView(QImage());
            return;
        }
        m_inkView = {picture.cacheKey(), channel, view};
    }
    Image1->setView(m_inkView.view);
}

bool TOKRightDlg::RunWithProgress(const QString &caption,
                                  const std::function<void(PictureProgress &)> &work)
{
    PictureProgress progress;
    QProgressDialog window(caption, QStringLiteral("стоп"), 0, 1000, this);
    window.setWindowTitle(windowTitle());
    window.setWindowModality(Qt::WindowModal);
    window.setAutoClose(false);
    window.setAutoReset(false);
    // Shown by the timer below, not by the window's own guess from the first values.
    window.setMinimumDuration(std::numeric_limits<int>::max());
    connect(&window, &QProgressDialog::canceled, this,
            [&progress] { progress.stopRequested = true; });

    // Until the progress window shows, the dialog's own controls are off, as under a modal
    // window; Esc and the close box come to reject(), which asks to stop.
    class Busy
    {
    public:
        Busy(TOKRightDlg *dialog, PictureProgress *progress)
            : m_dialog(dialog)
            , m_controls {dialog->OKBtn,        dialog->CancelBtn,    dialog->SpeedButton1,
                          dialog->SpeedButton2, dialog->SpeedButton3, dialog->SpeedButton4,
                          dialog->SpeedButton5, dialog->ScrollBox1}
            , m_focus(QApplication::focusWidget())
        {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            dialog->m_work = progress;
            for (size_t i = 0; i < m_controls.size(); ++i) {
                m_enabled[i] = m_controls[i]->isEnabled();
                m_controls[i]->setEnabled(false);
            }
        }
        ~Busy()
        {
            for (size_t i = 0; i < m_controls.size(); ++i)
                m_controls[i]->setEnabled(m_enabled[i]);
            if (m_focus && m_dialog->isAncestorOf(m_focus) && m_focus->isEnabled())
                m_focus->setFocus();
            m_dialog->m_work = nullptr;
            QApplication::restoreOverrideCursor();
        }
        Busy(const Busy &) = delete;
        Busy &operator=(const Busy &) = delete;

    private:
        TOKRightDlg *m_dialog;
        std::array<QWidget *, 8> m_controls;
        std::array<bool, 8> m_enabled {};
        QPointer<QWidget> m_focus;
    } busy(this, &progress);

    const auto look = [&] {
        window.setValue(progress.permille);
        if (WatchWork)
            WatchWork(window, progress);
    };
    // The first look comes before the work starts.
    look();

    QTimer showing;
    showing.setSingleShot(true);
    connect(&showing, &QTimer::timeout, &window, [&] {
        if (progress.stopRequested)
            return;
        // A fixed size: a window manager then offers no resizing or maximising.
        window.setFixedSize(window.sizeHint());
        window.show();
    });
    showing.start(ProgressDelay);
    std::exception_ptr failure;
    try {
        RunLongWork(
            *m_workThread, [&work, &progress] { work(progress); },
            [&progress] { progress.stopRequested = true; }, look);
    } catch (...) {
        failure = std::current_exception();
    }
    showing.stop();

    if (!failure && !progress.stopRequested)
        window.setValue(window.maximum());
    if (WatchWork)
        WatchWork(window, progress);
    window.hide();
    // The work throws Stopped when it honoured the stop; work that got to its end is done,
    // whenever the stop came.
    if (failure)
        std::rethrow_exception(failure);
    return progress.stopRequested;
}

void TOKRightDlg::RunUnlessStopped(const QString &caption,
                                   const std::function<void(PictureProgress &)> &work)
{
    if (RunWithProgress(caption, work))
        throw Stopped();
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
    // The coverage lines use what is left of the tool panel's width.
    PlaceCoverageLines();
}

void TOKRightDlg::PlaceCoverageLines()
{
    // What is left of the tool panel's width, whatever the window manager's frame took.
    const int width = std::max(ScrollBox1->x() - 2 * Label1->x(), 8);
    Label1->resize(width, Label1->height());
    // A channel's name is one word; "канал не выбран" may take two lines.
    if (RollerColor && ChannelIndexOfColor(RollerColor()))
        FitOneLine(Label1);
    else
        Label1->setFont(font());
    Label1->resize(width, Label1->heightForWidth(width));
    // The share's line takes the room its words need: a note names up to three inks.
    Label2->setGeometry(Label2->x(), Label1->geometry().bottom() + 3, width,
                        std::max(m_shareLineHeight, Label2->heightForWidth(width)));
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
    SpeedButton5->setEnabled(!Image1->picture().isNull() && !Channel().isEmpty());
}
