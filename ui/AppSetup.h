#pragma once

#include <QString>

// Settings the whole application shares, made once before any window is created: the windows'
// font and icon, and SIGPIPE ignored (a broken pipe is a write error, never the program's
// end). The fixed layouts are drawn for "MS Sans Serif" 8 pt; where the machine lacks it, the
// closest 8-point sans-serif it has stands in.
void SetUpApplication();

// The family chosen for the windows.
QString WindowFontFamily();
