#include "Guard.h"

#include "failure.h"
#include "progress.h"

#include "MessageBox.h"

#include <new>

namespace {

void ShowErrorBox(const QString &message)
{
    // Titled with the program's name, as the desktop shows it.
    FittedMessageBox box(QMessageBox::Critical, QStringLiteral("Расход краски"), message);
    box.exec();
}

} // namespace

void ShowFailure(const std::exception &failure)
{
    // Work the person stopped has changed nothing and needs no box.
    if (dynamic_cast<const Stopped *>(&failure))
        return;
    if (const auto *own = dynamic_cast<const Failure *>(&failure))
        ShowErrorBox(own->message());
    else if (dynamic_cast<const std::bad_alloc *>(&failure))
        ShowErrorBox(NoMemorySentence(QStringLiteral(": действие не выполнено")));
    else // the library's own words, in English, are only a detail for whoever looks into it
        ShowErrorBox(QStringLiteral("Непредвиденная ошибка (%1)")
                         .arg(QString::fromLocal8Bit(failure.what())));
}

void ShowUnknownFailure()
{
    ShowErrorBox(QStringLiteral("Непредвиденная ошибка"));
}
