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
    // The other windows belong to the main window: the window manager keeps them above it and
    // minimises them with it, so a modal dialog cannot be minimised away from a locked window.
    OKRightDlg = new TOKRightDlg(Form1);
    OKBottomDlg = new TOKBottomDlg(Form1);
    Form4 = new TForm4(Form1);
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
