#pragma once

#include <QString>

// The person's words for a system error number (errno) that a load or a save can meet. A number
// the program has no words of its own for reads "системная ошибка N: " and the system's own
// text, in the person's language where the system has it.
QString SystemErrorText(int error);
