#pragma once

#include <QString>

// The program's help: a help file name for the application and a small viewer window that shows
// the file's contents. A relative name is looked up in the help directory, which is the
// program's own directory unless set otherwise.

void SetHelpFile(const QString &fileName);
QString HelpFile();

void SetHelpDirectory(const QString &directory);
QString HelpDirectory();

// The file the help file name stands for, a relative name resolved against the help directory.
QString HelpFilePath();

// Opens the viewer on the contents of the current help file; throws FileError when it cannot be
// read.
void ShowHelpContents();

// Closes the viewer, if it is open; help ends with the program.
void QuitHelp();
