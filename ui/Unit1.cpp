#include "Unit1.h"

TForm1 *Form1 = nullptr;
int PaletteTarget = 0;

TForm1::TForm1(QWidget *parent) : QWidget(parent) { }
