#pragma once

#include <QFileDialog>

// Qt's own file dialog, so the program behaves the same on every desktop: one name filter, a
// default suffix, a typed name of a missing file accepted, and no question before replacing.
// Every such dialog opens in the folder of the file last chosen in any of them during this run.
// An open dialog given a name without a suffix opens that file as typed when it exists and the
// name with the default suffix does not.
QFileDialog *MakeFileDialog(QWidget *parent, QFileDialog::AcceptMode mode, const QString &suffix,
                            const QString &nameFilter);

// The folder the file dialogs open in; empty until a file is chosen.
QString LastFileDialogFolder();
void SetLastFileDialogFolder(const QString &folder);
