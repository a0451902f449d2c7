#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Form1 = new TForm1;
    OKRightDlg = new TOKRightDlg;
    OKBottomDlg = new TOKBottomDlg;
    Form4 = new TForm4;
    Form1->show();
    return app.exec();
}
