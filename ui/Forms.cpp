#include "Forms.h"

#include "HelpViewer.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"

void CreateForms()
{
    if (Form1)
        return;
    Form1 = new TForm1;
    OKRightDlg = new TOKRightDlg;
    OKBottomDlg = new TOKBottomDlg;
    Form4 = new TForm4;
}

void DestroyForms()
{
    QuitHelp();
    delete Form4;
    Form4 = nullptr;
    delete OKBottomDlg;
    OKBottomDlg = nullptr;
    delete OKRightDlg;
    OKRightDlg = nullptr;
    delete Form1;
    Form1 = nullptr;
}
