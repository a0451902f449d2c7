#include "Guard.h"

#include "failure.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace {

void ShowErrorBox(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), message,
                    QMessageBox::Ok);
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
