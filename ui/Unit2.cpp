#include "Unit2.h"

TOKRightDlg *OKRightDlg = nullptr;

TOKRightDlg::TOKRightDlg(QWidget *parent) : QDialog(parent) { }
