#include "FileDialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>

QFileDialog *MakeFileDialog(QWidget *parent, QFileDialog::AcceptMode mode, const QString &suffix,
                            const QString &nameFilter)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(suffix);
    dialog->setNameFilter(nameFilter);
    // Return pressed while the name's completion list is open can close the dialog and leave
    // the list on screen, where it swallows the next click in the program.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog] {
        for (const QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
            if (QCompleter *completer = edit->completer())
                completer->popup()->hide();
        }
    });
    return dialog;
}
