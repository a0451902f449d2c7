#pragma once

// Placeholder until the report dialog lands.
#include <QDialog>

class TOKBottomDlg : public QDialog
{
    Q_OBJECT
public:
    explicit TOKBottomDlg(QWidget *parent = nullptr);
};

extern TOKBottomDlg *OKBottomDlg;
