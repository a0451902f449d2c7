#include "Guard.h"

#include "failure.h"

#include "MessageBox.h"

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
    if (const auto *own = dynamic_cast<const Failure *>(&failure))
        ShowErrorBox(own->message());
    else
        ShowErrorBox(QString::fromLocal8Bit(failure.what()));
}

void ShowUnknownFailure()
{
    ShowErrorBox(QStringLiteral("Непредвиденная ошибка"));
}
