#pragma once

#include <QString>

// A message box with one OK button, no icon and no owner window. It waits for its answer without
// blocking the other windows: they stay usable while it is open.
void ShowOwnerlessMessage(const QString &title, const QString &text);
