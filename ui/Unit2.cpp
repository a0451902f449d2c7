#include "Unit2.h"

#include "FileDialog.h"
#include "Guard.h"
#include "LongWork.h"
#include "MessageBox.h"
#include "PageDialog.h"
#include "ToolPanel.h"
#include "Unit1.h"
#include "WorkAreaFit.h"
#include "Zoom.h"
#include "coverage.h"
#include "failure.h"
#include "layercoverage.h"
#include "layernote.h"
#include "numbers.h"
#include "plates.h"
#include "ui_Unit2.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMoveEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSizeF>
#include <QSvgRenderer>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <limits>
#include <optional>

TOKRightDlg *OKRightDlg = nullptr;

namespace {

// A picture this large is measured after the dialog has appeared, with its progress window,
// rather than while it is being shown.
constexpr qint64 LargePicturePixels = 4'000'000;

// What is measured, as a key of the dialog's measurements and views.
QString TargetKey(Channel channel, const MeasureTarget &target)
{
    return QString::number(int(channel)) + u'/' + QString::number(int(target.kind)) + u'/'
        + QString::number(target.index);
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
    Label3 = layout.Label3;
    Label4 = layout.Label4;
    Label5 = layout.Label5;
    Button1 = layout.Button1;
    Label6 = layout.Label6;
    ListBox1 = layout.ListBox1;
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
    FieldText = [](int editNumber) { return Form1 ? Form1->EditText(editNumber) : QString(); };
    SetFieldText = [](int editNumber, const QString &text) {
        if (Form1)
            Form1->SetEditText(editNumber, text);
    };
    ReadPicture = [this](const QString &fileName, const Progress &progress) {
        return ReadLayerFile(fileName, progress, m_page);
    };
    AskPage
        = [this](int pageCount, PageRender &page) { return AskPageRender(this, pageCount, page); };

    // Loads, saves and scans run off the window's thread, one at a time; a reader that spreads
    // over the cores takes its helpers from a pool of its own.
    m_workThread = new QThreadPool(this);
    m_workThread->setMaxThreadCount(1);

    m_fit = new WorkAreaFit(this, [this] { PlaceScrollBox(); });
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(SpeedButton1, &QToolButton::clicked, this, Guarded([this] { SpeedButton1Click(); }));
    connect(SpeedButton2, &QToolButton::clicked, this, Guarded([this] { SpeedButton2Click(); }));
    connect(SpeedButton3, &QToolButton::clicked, this, Guarded([this] { SpeedButton3Click(); }));
    connect(SpeedButton4, &QToolButton::clicked, this, Guarded([this] { SpeedButton4Click(); }));
    connect(SpeedButton5, &QToolButton::clicked, this, Guarded([this] { SpeedButton5Click(); }));
    connect(Button1, &QPushButton::clicked, this, Guarded([this] { Button1Click(); }));
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this](int entry) {
        if (!m_fillingPlates && entry >= 0)
            RunGuarded([this, entry] { ListBox1Click(entry); });
    });
    // The zoom keys: Ctrl with + or − (= for + without Shift) and + and − (the keypad's) as the
    // magnifiers, Ctrl+0 for the picture's own size, Ctrl+9 for the whole picture. None while a
    // load, save or scan runs, as the magnifiers are off then.
    const auto key = [this](const QKeySequence &sequence, const std::function<void()> &action) {
        auto *shortcut = new QShortcut(sequence, this);
        connect(shortcut, &QShortcut::activated, this, Guarded([this, action] {
                    if (!m_work)
                        action();
                }));
    };
    const auto zoomIn = [this] { SpeedButton3Click(); };
    const auto zoomOut = [this] { SpeedButton4Click(); };
    key(QKeySequence(Qt::CTRL | Qt::Key_Plus), zoomIn);
    key(QKeySequence(Qt::CTRL | Qt::Key_Equal), zoomIn);
    key(QKeySequence(Qt::KeypadModifier | Qt::Key_Plus), zoomIn);
    // X11 gives the keypad's keys without their keypad mark to shortcuts: as the plain keys.
    key(QKeySequence(Qt::Key_Plus), zoomIn);
    key(QKeySequence(Qt::CTRL | Qt::Key_Minus), zoomOut);
    key(QKeySequence(Qt::KeypadModifier | Qt::Key_Minus), zoomOut);
    key(QKeySequence(Qt::Key_Minus), zoomOut);
    key(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { ZoomTo(0); });
    key(QKeySequence(Qt::CTRL | Qt::Key_9), [this] { ZoomToFit(); });
    PictureChanged();
    ShowSize();
}

void TOKRightDlg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Runs before the window becomes visible; a window manager's own show events are not ours.
    if (!event->spontaneous()) {
        // Each showing starts on OK, whichever button had the focus when it last closed: Enter
        // then accepts, as the default button.
        OKBtn->setFocus();
        m_fit->FitOnShowing();
        RunGuarded([this] { FormShow(); });
    }
}

void TOKRightDlg::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    PlaceScrollBox();
    m_fit->Check();
}

void TOKRightDlg::moveEvent(QMoveEvent *event)
{
    QDialog::moveEvent(event);
    m_fit->Check();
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
        WorkingPlate = RollerSlots[CurrentRoller - 1].Plate;
        LoadedWidth = WorkingBitmap.width();
        LoadedHeight = WorkingBitmap.height();
        Image1->setLayer(WorkingBitmap);
    }
    Image1->setAutoSize(false);
    // A layer larger than the window opens whole.
    if (FitLevel(QSize(LoadedWidth, LoadedHeight), ScrollBox1->maximumViewportSize()) < 0)
        ZoomToFit();
    ShowZoom();
    // The roller's channel may have changed since the last showing; the view starts as the
    // picture.
    SpeedButton5->setChecked(false);
    Image1->setView(QImage());
    PictureChanged();
    ShowSize();
    ShowCoverage(false);
}

void TOKRightDlg::SpeedButton1Click()
{
    const QString fileName = RunFileDialog(*OpenDialog1);
    if (fileName.isEmpty() || !ChoosePage(fileName))
        return;
    // A load that fails or is stopped leaves everything as it was, the zoom included.
    Layer picture;
    try {
        RunUnlessStopped(QStringLiteral("загрузка рисунка"), [&](const Progress &progress) {
            picture = ReadPicture(fileName, progress);
        });
    } catch (const Stopped &) {
        return; // the person stopped it: nothing to tell
    }
    Image1->setAutoSize(true);
    // The dialog's view and measurements of the old layer go with it.
    m_inkView = InkView();
    Image1->setView(QImage());
    WorkingBitmap = picture;
    // A new layer is measured for the roller's channel until the person chooses otherwise.
    WorkingPlate = PlateChoice();
    LoadedHeight = picture.height();
    LoadedWidth = picture.width();
    Image1->setLayer(WorkingBitmap);
    // A layer larger than the window opens whole; a smaller one at its own size. The level a
    // fit chose was the old layer's: the new one then counts on from its own size.
    const bool wasFitted = std::exchange(m_fitted, false);
    if (FitLevel(picture.size(), ScrollBox1->maximumViewportSize()) < 0)
        ZoomToFit();
    else if (wasFitted)
        ZoomLevel = 0;
    ShowZoom();
    PictureChanged();
    ShowSize();
    ShowCoverage(true);
    ShowInkView();
}

bool TOKRightDlg::ChoosePage(const QString &fileName)
{
    m_page = PageRender();
    if (!IsPageFile(fileName))
        return true;
    int pageCount = 0;
    try {
        RunUnlessStopped(QStringLiteral("чтение файла"), [&](const Progress &progress) {
            pageCount = PageCount(fileName, progress);
        });
    } catch (const Stopped &) {
        return false;
    }
    PageRender page;
    if (!AskPage(pageCount, page))
        return false;
    m_page = page;
    return true;
}

void TOKRightDlg::SpeedButton2Click()
{
    // The button is disabled without a picture, so no empty file is ever written.
    if (Image1->picture().isNull())
        return;
    // The layer, never the ink view drawn in its place.
    const Layer layer = Image1->layer();
    // A BMP cannot hold plates: a layer of plates is saved as a TIFF of its plates.
    const bool plates = layer.hasPlates();
    const QString filter = !plates      ? QStringLiteral("точечный рисунок (*.bmp)")
        : !layer.cmykPicture().isNull() ? QStringLiteral("рисунок CMYK TIFF (*.tif *.tiff)")
                                        : QStringLiteral("формы красок TIFF (*.tif *.tiff)");
    SaveDialog1->setNameFilters({filter});
    SaveDialog1->setDefaultSuffix(plates ? QStringLiteral("tif") : QStringLiteral("bmp"));
    const QString fileName = RunFileDialog(*SaveDialog1);
    if (fileName.isEmpty())
        return;
    bool stopCameLate = false;
    try {
        stopCameLate
            = RunWithProgress(QStringLiteral("сохранение рисунка"), [&](const Progress &progress) {
                  WriteLayerFile(fileName, layer, progress);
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

void TOKRightDlg::Button1Click()
{
    const std::optional<QSizeF> size = LayerCentimetres(Image1->layer());
    if (!size)
        return;
    const QChar separator = DecimalSeparator();
    SetFieldText(11, FormatFieldNumber(size->width(), separator));
    SetFieldText(10, FormatFieldNumber(size->height(), separator));
    ShowSize();
}

void TOKRightDlg::reject()
{
    if (m_work) {
        m_work->AskStop();
        return;
    }
    QDialog::reject();
}

void TOKRightDlg::done(int result)
{
    m_inkView = InkView();
    SpeedButton5->setChecked(false);
    Image1->setView(QImage());
    QDialog::done(result);
}

std::optional<Channel> TOKRightDlg::RollerChannel() const
{
    const std::optional<int> channel = ChannelIndexOfColor(RollerColor());
    return channel ? std::optional(Channel(*channel)) : std::nullopt;
}

MeasureTarget TOKRightDlg::Target() const
{
    return TargetOf(*RollerChannel(), Image1->layer(), WorkingPlate);
}

void TOKRightDlg::ShowCoverage(bool waitingAllowed)
{
    const std::optional<Channel> channel = RollerChannel();
    Label1->setText(channel ? NameOf(*channel) : QStringLiteral("канал не выбран"));
    ShowPlates();
    PlaceCoverageLines();
    const Layer layer = Image1->layer();
    if (!channel || layer.isNull()) {
        Label2->setText(QStringLiteral("—"));
        PlaceCoverageLines();
        return;
    }
    const MeasureTarget target = Target();
    const auto key = std::make_pair(layer.cacheKey(), TargetKey(*channel, target));
    using Measured = MeasuredShares::Measured;
    const Measured *found = m_measured.Find(key);
    if (!found) {
        const auto measure = [&](const Progress &progress) {
            Measured measured;
            const QImage cmyk = layer.cmykPicture();
            const bool process = !cmyk.isNull()
                && (target.kind == MeasureTarget::Kind::AnyPlate
                    || target.kind == MeasureTarget::Kind::Plate);
            if (target.kind == MeasureTarget::Kind::Separation || process) {
                // Every ink in one read: a share of zero then says at once whether the layer
                // is blank or holds other inks (a grey picture).
                const QImage &picture = process ? cmyk : layer.picture();
                const std::array<double, ChannelCount> shares = MeasureChannels(picture, progress);
                const int index = target.kind == MeasureTarget::Kind::AnyPlate
                    ? int(Channel::Background)
                    : process ? layer.plates()[target.index].component
                              : target.index;
                measured.share = shares[size_t(index)];
                if (measured.share == 0 && index == int(*channel))
                    measured.note = ZeroShareNote(*channel, shares, process);
                return measured;
            }
            measured.share = MeasureLayer(layer, target, progress);
            if (target.kind == MeasureTarget::Kind::Plate && target.index < 0)
                measured.note = QStringLiteral("в слое нет формы краски ") + NameOf(*channel);
            return measured;
        };
        Measured measured;
        if (!waitingAllowed && qint64(layer.width()) * layer.height() > LargePicturePixels) {
            // Measured with its progress window once the dialog is on screen.
            Label2->setText(QStringLiteral("…"));
            MeasureWhenIdle(0);
            return;
        }
        if (waitingAllowed) {
            try {
                RunUnlessStopped(QStringLiteral("подсчет краски ") + NameOf(*channel),
                                 [&](const Progress &progress) { measured = measure(progress); });
            } catch (const Stopped &) {
                Label2->setText(QStringLiteral("не подсчитано"));
                return;
            }
        } else {
            measured = measure(Progress());
        }
        found = &m_measured.Keep(key, measured);
    }
    const QString share = FormatReportNumber(found->share * 100, DecimalSeparator());
    Label2->setText(share + QStringLiteral(" %")
                    + (found->note.isEmpty() ? QString() : QStringLiteral(" — ") + found->note));
    PlaceCoverageLines();
}

void TOKRightDlg::ShowPlates()
{
    const Layer layer = Image1->layer();
    const std::optional<Channel> channel = RollerChannel();
    const bool shown = !layer.isNull() && channel;
    const QSignalBlocker quiet(ListBox1);
    m_fillingPlates = true;
    ListBox1->clear();
    Label6->setVisible(shown);
    ListBox1->setVisible(shown);
    if (shown) {
        ListBox1->addItems(ChoiceTexts(layer, *channel));
        // A layer of plates without the channel's plate shows none chosen.
        ListBox1->setCurrentRow(EntryOf(layer, *channel, WorkingPlate));
    }
    m_fillingPlates = false;
}

void TOKRightDlg::ListBox1Click(int entry)
{
    const Layer layer = Image1->layer();
    const std::optional<Channel> channel = RollerChannel();
    if (layer.isNull() || !channel)
        return;
    // The entry the channel takes by itself stays the default: it follows a later change of
    // the roller's channel.
    const PlateChoice chosen = ChoiceAt(layer, entry);
    WorkingPlate = TargetOf(*channel, layer, chosen) == TargetOf(*channel, layer, PlateChoice())
        ? PlateChoice()
        : chosen;
    ShowCoverage(true);
    ShowInkView();
}

void TOKRightDlg::ShowSize()
{
    const QImage picture = Image1->picture();
    const QChar separator = DecimalSeparator();
    const auto number = [separator](double x) { return FormatReportNumber(x, separator); };
    const auto pair = [&](double a, double b) {
        return a == b ? number(a) : number(a) + QStringLiteral(" × ") + number(b);
    };
    QString size;
    QString mismatch;
    const std::optional<QSizeF> centimetres = LayerCentimetres(Image1->layer());
    if (!picture.isNull()) {
        size = QStringLiteral("%1 × %2 пикс.").arg(picture.width()).arg(picture.height());
        if (centimetres) {
            size += QStringLiteral("\n%1 dpi\n%2 × %3 см")
                        .arg(pair(DotsPerInch(picture.dotsPerMeterX()),
                                  DotsPerInch(picture.dotsPerMeterY())),
                             number(centimetres->width()), number(centimetres->height()));
            // Against the image typed in the main window, either way round.
            try {
                const double width = ParseNumber(FieldText(11), separator);
                const double height = ParseNumber(FieldText(10), separator);
                const double w = centimetres->width(), h = centimetres->height();
                if (!(SideMatches(w, width) && SideMatches(h, height))
                    && !(SideMatches(w, height) && SideMatches(h, width)))
                    mismatch = QStringLiteral("рисунок %1 × %2 см, а в полях %3 × %4 см")
                                   .arg(number(w), number(h), number(width), number(height));
            } catch (const Failure &) {
                // Nothing typed to compare with: the report asks for it.
            }
        }
    }
    Label4->setText(size);
    Label5->setText(mismatch);
    Label4->setVisible(!size.isEmpty());
    Label5->setVisible(!mismatch.isEmpty());
    Button1->setVisible(centimetres.has_value());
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
    const Layer layer = Image1->layer();
    const std::optional<Channel> channel = RollerChannel();
    if (!SpeedButton5->isChecked() || layer.isNull() || !channel) {
        SpeedButton5->setChecked(false);
        Image1->setView(QImage());
        return;
    }
    const MeasureTarget target = Target();
    const QString measured = TargetKey(*channel, target);
    if (m_inkView.key != layer.cacheKey() || m_inkView.measured != measured
        || m_inkView.view.isNull()) {
        // The old view goes first: two views of a large layer need not be held at once.
        m_inkView = InkView();
        QImage view;
        try {
            RunUnlessStopped(QStringLiteral("краска ") + NameOf(*channel),
                             [&](const Progress &progress) {
                                 view = LayerInkView(layer, target, *channel, progress);
                             });
        } catch (const Stopped &) {
            SpeedButton5->setChecked(false);
            Image1->setView(QImage());
            return;
        }
        m_inkView = {layer.cacheKey(), measured, view};
    }
    Image1->setView(m_inkView.view);
}

bool TOKRightDlg::RunWithProgress(const QString &caption,
                                  const std::function<void(const Progress &)> &work)
{
    const Progress progress;
    QProgressDialog window(caption, QStringLiteral("стоп"), 0, 1000, this);
    window.setWindowTitle(windowTitle());
    window.setWindowModality(Qt::WindowModal);
    window.setAutoClose(false);
    window.setAutoReset(false);
    // Shown by the timer below, not by the window's own guess from the first values.
    window.setMinimumDuration(std::numeric_limits<int>::max());
    connect(&window, &QProgressDialog::canceled, this, [&progress] { progress.AskStop(); });

    // Until the progress window shows, the dialog's own controls are off, as under a modal
    // window; Esc and the close box come to reject(), which asks to stop.
    const ControlsOff off(this,
                          {OKBtn, CancelBtn, SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4,
                           SpeedButton5, Button1, ListBox1, ScrollBox1});
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_work = &progress;
    const auto ended = qScopeGuard([this] {
        m_work = nullptr;
        QApplication::restoreOverrideCursor();
    });

    const auto look = [&] {
        window.setValue(progress.Permille());
        if (WatchWork)
            WatchWork(window, progress);
    };
    // The first look comes before the work starts.
    look();

    QTimer showing;
    showing.setSingleShot(true);
    connect(&showing, &QTimer::timeout, &window, [&] {
        if (progress.StopAsked())
            return;
        // A fixed size: a window manager then offers no resizing or maximising.
        window.setFixedSize(window.sizeHint());
        window.show();
    });
    showing.start(ProgressDelay);
    std::exception_ptr failure;
    try {
        RunLongWork(
            *m_workThread, [&work, &progress] { work(progress); }, &progress, look);
    } catch (...) {
        failure = std::current_exception();
    }
    showing.stop();

    if (!failure && !progress.StopAsked())
        window.setValue(window.maximum());
    if (WatchWork)
        WatchWork(window, progress);
    window.hide();
    // The work throws Stopped when it honoured the stop; work that got to its end is done,
    // whenever the stop came.
    if (failure)
        std::rethrow_exception(failure);
    return progress.StopAsked();
}

void TOKRightDlg::RunUnlessStopped(const QString &caption,
                                   const std::function<void(const Progress &)> &work)
{
    if (RunWithProgress(caption, work))
        throw Stopped();
}

void TOKRightDlg::PlaceScrollBox()
{
    // Kept at the right edge over the full height, whatever the window's size.
    ScrollBox1->setGeometry(width() - m_scrollBoxWidth, 0, m_scrollBoxWidth, height());
    // A picture shown whole stays whole in the new size.
    if (m_fitted)
        ZoomToFit();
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
    // Under the share, one under another: the layer's size, what is wrong with it, and the
    // button that takes it. Below them the panel is free down to the window's bottom, for
    // whatever else is to be told of the layer.
    int top = Label2->geometry().bottom() + 8;
    for (QWidget *item :
         std::initializer_list<QWidget *> {Label4, Label5, Button1, Label6, ListBox1}) {
        if (item->isHidden())
            continue;
        if (auto *line = qobject_cast<QLabel *>(item)) {
            line->resize(width, line->height());
            FitWords(line);
            line->setGeometry(Label2->x(), top, width, line->heightForWidth(width));
        } else if (item == ListBox1) {
            ListBox1->move(Label2->x(), top);
            FitListLines(ListBox1, width, height() - top - 4);
        } else {
            item->move(OKBtn->x(), top);
        }
        top = item->geometry().bottom() + (item == Label6 ? 2 : 4);
    }
}

void TOKRightDlg::Zoom(int step)
{
    int level = ZoomLevel + step;
    // Zooming out stops at the lowest level, or where it is when already below.
    if (step < 0)
        level = std::max(level, std::min(ZoomLevel, LowestLevel()));
    ZoomTo(level);
}

void TOKRightDlg::ZoomTo(int level)
{
    m_fitted = false;
    Image1->setAutoSize(false);
    ZoomLevel = level;
    // Always from the picture loaded (or taken from the roller) last, so steps never drift.
    Image1->resize(ShownSide(LoadedWidth, ZoomLevel), ShownSide(LoadedHeight, ZoomLevel));
    ShowZoom();
}

void TOKRightDlg::ZoomToFit()
{
    ZoomTo(FitLevel(QSize(LoadedWidth, LoadedHeight), ScrollBox1->maximumViewportSize()));
    m_fitted = true;
}

int TOKRightDlg::LowestLevel() const
{
    const QSize picture(LoadedWidth, LoadedHeight);
    if (picture.isEmpty())
        return std::numeric_limits<int>::min();
    // A picture larger than the window: down to where it is seen whole.
    const int fit = FitLevel(picture, ScrollBox1->maximumViewportSize());
    if (fit < 0)
        return fit;
    // One the window holds at its own size: down to where its shorter side is one point.
    const int shorter = std::min(LoadedWidth, LoadedHeight);
    return -int((qint64(shorter) * 10 - 10) / 7);
}

void TOKRightDlg::ShowZoom()
{
    // Auto-sized after a load, the picture is at its own size whatever the level.
    const bool shown = !Image1->picture().isNull();
    Label3->setText(!shown ? QString()
                           : ZoomText(Image1->autoSize() ? 1.0 : ZoomFactor(ZoomLevel)));
}

void TOKRightDlg::PictureChanged()
{
    SpeedButton2->setEnabled(!Image1->layer().isNull());
    SpeedButton5->setEnabled(!Image1->layer().isNull() && RollerChannel().has_value());
}
