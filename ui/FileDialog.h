#pragma once

#include <QFileDialog>

// Qt's own file dialog, so the program behaves the same on every desktop: one name filter, a
// default suffix, a typed name of a missing file accepted, and no question before replacing.
// Every such dialog opens in the folder of the file last chosen in any of them during this run.
// The default suffix is added only to a typed name that has none and does not exist: an
// existing name is taken as it is.
QFileDialog *MakeFileDialog(QWidget *parent, QFileDialog::AcceptMode mode, const QString &suffix,
                            const QString &nameFilter);

// The folder the file dialogs open in; empty until a file is chosen.
QString LastFileDialogFolder();
void SetLastFileDialogFolder(const QString &folder);
