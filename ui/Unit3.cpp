#include "Unit3.h"

TOKBottomDlg *OKBottomDlg = nullptr;

TOKBottomDlg::TOKBottomDlg(QWidget *parent) : QDialog(parent) { }
