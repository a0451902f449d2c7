#include "AppSetup.h"
#include "Forms.h"
#include "HelpViewer.h"
#include "Unit1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SetUpApplication();
    // Where an installed copy keeps its help; the help button switches to the copy next to the
    // program.
    SetHelpFile(QStringLiteral("/usr/share/inkcalc/tirvo.HLP"));
    CreateForms();
    Form1->show();
    const int result = app.exec();
    DestroyForms();
    return result;
}
