#include "Unit4.h"

TForm4 *Form4 = nullptr;

TForm4::TForm4(QWidget *parent)
    : QWidget(parent)
{
    setupUi(this);
    // A title bar with no buttons and no system menu; the frame stays resizable.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    Label1->adjustSize();
    // The .ui geometry is the client area left inside a classic 314 x 106 frame; move() places
    // the frame itself.
    move(272, 248);
}
