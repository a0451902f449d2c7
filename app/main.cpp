#include "AppSetup.h"
#include "Forms.h"
#include "HelpViewer.h"
#include "Unit1.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

namespace {

const QString HelpFileName = QStringLiteral("tirvo.HLP");

// Where the help file is: beside the program in a build tree, else in the data directory of an
// installed copy (bin/inkcalc and share/inkcalc/tirvo.HLP under the same prefix).
QString FindHelpDirectory()
{
    const QDir programDir(QCoreApplication::applicationDirPath());
    if (QFileInfo::exists(programDir.filePath(HelpFileName)))
        return programDir.absolutePath();
    return QDir::cleanPath(programDir.filePath(QStringLiteral("../share/inkcalc")));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Lets the desktop match the windows with the desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("inkcalc"));
    SetUpApplication();
    SetHelpDirectory(FindHelpDirectory());
    // The help file's absolute name until the help button switches to the relative one, which
    // the same directory resolves.
    SetHelpFile(QDir(HelpDirectory()).absoluteFilePath(HelpFileName));
    CreateForms();
    Form1->show();
    const int result = app.exec();
    DestroyForms();
    return result;
}
