#include "MessageBox.h"

#include <QEventLoop>
#include <QMessageBox>

void ShowOwnerlessMessage(const QString &title, const QString &text)
{
    // exec() would make the box application-modal; a non-modal box and a local loop wait for the
    // answer while every other window goes on taking input.
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
    box.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
}
