#pragma once

#include "jobview.h"

// The report button: names each roller's channel from its panel colour, reads the job
// parameters and the rates of the rollers in use that have pictures into the job, then shows the
// report dialog. A width, height or rate that does not read shows its message box and ends the
// press there. A cell area beyond a 64-bit float has no message of its own: its Overflow is
// thrown to the caller, and neither a message box nor the report dialog is shown.
void ReadJobParameters(MainWindowView &window, QChar decimalSeparator);
