#include "Unit4.h"

#include "ui_Unit4.h"

TForm4 *Form4 = nullptr;

TForm4::TForm4(QWidget *parent)
    : QWidget(parent)
{
    Ui::TForm4 form;
    form.setupUi(this);
    Label1 = form.Label1;
    ProgressBar1 = form.ProgressBar1;
    // A title bar with no buttons and no system menu; the frame stays resizable.
    setWindowTitle(QStringLiteral(" "));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    Label1->adjustSize();
    // The .ui geometry is the client area left inside a classic 314 x 106 frame; move() places
    // the frame itself.
    move(272, 248);
}
