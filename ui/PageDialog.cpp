#include "PageDialog.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>

namespace {

// The resolutions offered: enough for 6-point text and hairlines at the default, finer for
// checking, coarser for a quick look.
constexpr int Resolutions[] = {150, 300, 600, 1200};

// Pages beyond the last are refused when the page is read.
constexpr int MostPages = 99999;

} // namespace

bool AskPageRender(QWidget *parent, int pageCount, PageRender &page)
{
    QDialog dialog(parent);
    const QString title = QStringLiteral("Страница файла");
    dialog.setWindowTitle(title);
    // A fixed dialog border, as the picture dialog's: title and close box only, never resized.
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    auto *layout = new QFormLayout(&dialog);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto *pageBox = new QSpinBox(&dialog);
    pageBox->setRange(1, pageCount > 0 ? pageCount : MostPages);
    pageBox->setValue(std::clamp(page.page, 1, pageBox->maximum()));
    layout->addRow(pageCount > 0 ? QStringLiteral("страница (из %1)").arg(pageCount)
                                 : QStringLiteral("страница"),
                   pageBox);
    auto *dpiBox = new QComboBox(&dialog);
    for (const int dpi : Resolutions) {
        dpiBox->addItem(QString::number(dpi), dpi);
        if (dpi == page.dpi)
            dpiBox->setCurrentIndex(dpiBox->count() - 1);
    }
    layout->addRow(QStringLiteral("разрешение, dpi"), dpiBox);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("отмена"));
    // The title whole in the window manager's frame beside its buttons.
    buttons->setMinimumWidth(dialog.fontMetrics().horizontalAdvance(title) + 120);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    page.page = pageBox->value();
    page.dpi = dpiBox->currentData().toInt();
    return true;
}
