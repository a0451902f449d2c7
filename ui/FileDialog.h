#pragma once

#include <QFileDialog>

// Qt's own file dialog, so the program behaves the same on every desktop: one name filter, a
// default suffix, a typed name of a missing file accepted, and no question before replacing.
QFileDialog *MakeFileDialog(QWidget *parent, QFileDialog::AcceptMode mode, const QString &suffix,
                            const QString &nameFilter);
