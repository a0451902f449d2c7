#include "MessageBox.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

// Room around the text: the icon, the margins and the frame a window manager adds.
constexpr int HorizontalRoom = 120;
constexpr int VerticalRoom = 140;

QRect FreeArea(const QWidget *widget)
{
    const QScreen *screen
        = widget && widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

int TextWidth(const QRect &area)
{
    return std::clamp(area.width() - HorizontalRoom, 100, 560);
}

} // namespace

QString FittedMessageBox::FitText(const QString &text, const QFont &font, const QRect &area)
{
    const QFontMetrics metrics(font);
    const int width = TextWidth(area);
    const auto fit = [&](const QString &part) {
        return metrics.horizontalAdvance(part) <= width
            ? part
            : metrics.elidedText(part, Qt::ElideMiddle, width);
    };

    // A quoted name, spaces and all, on one line; then every word still too wide.
    QString fitted;
    static const QRegularExpression quoted(QStringLiteral("\"[^\"\\n]*\""));
    qsizetype at = 0;
    for (const QRegularExpressionMatch &match : quoted.globalMatch(text)) {
        fitted += text.mid(at, match.capturedStart() - at);
        const QString name = match.captured().mid(1, match.capturedLength() - 2);
        const int room = width - metrics.horizontalAdvance(QStringLiteral("\"\""));
        fitted += u'"'
            + (metrics.horizontalAdvance(name) <= room
                   ? name
                   : metrics.elidedText(name, Qt::ElideMiddle, room))
            + u'"';
        at = match.capturedEnd();
    }
    fitted += text.mid(at);
    static const QRegularExpression word(QStringLiteral("[^\\s]+"));
    QString result;
    at = 0;
    for (const QRegularExpressionMatch &match : word.globalMatch(fitted)) {
        result += fitted.mid(at, match.capturedStart() - at) + fit(match.captured());
        at = match.capturedEnd();
    }
    result += fitted.mid(at);

    // A text taller than the screen is cut where it would leave it.
    const int height = std::max(area.height() - VerticalRoom, metrics.height());
    const auto tall = [&](const QString &candidate) {
        return metrics.boundingRect(QRect(0, 0, width, 1 << 24), Qt::TextWordWrap, candidate)
                   .height()
            > height;
    };
    if (tall(result)) {
        qsizetype low = 0;
        qsizetype high = result.size();
        while (low + 1 < high) {
            const qsizetype middle = (low + high) / 2;
            (tall(result.left(middle) + u'…') ? high : low) = middle;
        }
        result = result.left(low) + u'…';
    }
    return result;
}

FittedMessageBox::FittedMessageBox(QMessageBox::Icon icon, const QString &title,
                                   const QString &text, QWidget *parent)
    : QMessageBox(icon, title, QString(), QMessageBox::Ok, parent)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // A file name is shown as it is, never read as markup.
    setTextFormat(Qt::PlainText);
    setText(FitText(text, font(), FreeArea(parent)));
    auto *label = findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    auto *grid = qobject_cast<QGridLayout *>(layout());
    if (label) {
        label->setAlignment(Qt::AlignCenter);
        // Without an icon its empty column would push the text off the middle.
        if (icon == QMessageBox::NoIcon && grid) {
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(grid->indexOf(label), &row, &column, &rows, &columns);
            grid->removeWidget(label);
            grid->addWidget(label, row, 0, rows, grid->columnCount());
            if (auto *iconLabel = findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label")))
                iconLabel->hide();
        }
    }
}

QWidget *FittedMessageBox::OwnerWindow() const
{
    if (parentWidget())
        return parentWidget()->window();
    // A modal dialog takes the input: a box beside it must belong to it to be answered.
    QWidget *owner = QApplication::activeModalWidget();
    if (!owner || owner == this)
        owner = m_over ? m_over->window() : QApplication::activeWindow();
    return owner && owner != this && owner->isVisible() ? owner : nullptr;
}

int FittedMessageBox::TitleWidth() const
{
    // A window manager's title font is larger and bold, and its buttons and icon share the bar.
    QFont titleFont = font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(std::max(titleFont.pointSizeF(), 11.0));
    return QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + 130;
}

void FittedMessageBox::showEvent(QShowEvent *event)
{
    QMessageBox::showEvent(event);
    if (event->spontaneous())
        return;
    const QRect area = FreeArea(this);
    // QMessageBox sizes itself again at every change of its layout, from the layout's minimum:
    // the text's label is made that much wider, so that every later sizing keeps the title.
    const int titleWidth = std::min(TitleWidth(), area.width());
    if (width() < titleWidth) {
        if (auto *label = findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
            label->setMinimumWidth(label->width() + titleWidth - width());
            QEvent relayout(QEvent::LayoutRequest);
            QCoreApplication::sendEvent(this, &relayout);
        }
    }
    const int width = std::min(std::max(this->width(), titleWidth), area.width());
    const int height = std::min(this->height(), area.height() - 40);
    setFixedSize(width, height);

    // Kept above the window it is about (a dialog, else the main window) by the window manager,
    // without being its child: the owner stays usable while the box is open.
    QWidget *owner = OwnerWindow();
    if (!parentWidget() && owner && owner->windowHandle() && windowHandle())
        windowHandle()->setTransientParent(owner->windowHandle());
    // Centred over it, or over the screen, and never off it.
    const QRect over = owner ? owner->frameGeometry() : area;
    move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), over).topLeft());
    KeepOnScreen();
    // A window manager places a window as it likes, and tells its frame only once it has.
    QTimer::singleShot(250, this, &FittedMessageBox::KeepOnScreen);
}

void FittedMessageBox::KeepOnScreen()
{
    const QRect area = FreeArea(this);
    QRect frame = frameGeometry();
    // Not framed yet: room for a title bar above it all the same.
    if (frame.height() == height())
        frame.setTop(frame.top() - style()->pixelMetric(QStyle::PM_TitleBarHeight));
    const int x = std::clamp(frame.left(), area.left(),
                             std::max(area.left(), area.right() + 1 - frame.width()));
    const int y = std::clamp(frame.top(), area.top(),
                             std::max(area.top(), area.bottom() + 1 - frame.height()));
    if (x != frame.left() || y != frame.top())
        move(pos() + QPoint(x - frame.left(), y - frame.top()));
}

void ShowOwnerlessMessage(const QString &title, const QString &text, QWidget *over)
{
    // exec() would make the box application-modal; a non-modal box and a local loop wait for the
    // answer while every other window goes on taking input.
    FittedMessageBox box(QMessageBox::NoIcon, title, text);
    box.SetOver(over);
    box.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
}
