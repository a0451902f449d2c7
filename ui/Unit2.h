#pragma once

// Placeholder until the picture dialog lands.
#include <QDialog>

class TOKRightDlg : public QDialog
{
    Q_OBJECT
public:
    explicit TOKRightDlg(QWidget *parent = nullptr);
};

extern TOKRightDlg *OKRightDlg;
