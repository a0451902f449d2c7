#pragma once

// The program's four windows, created once for the whole run in this order: the main window
// Form1, the picture dialog OKRightDlg, the report dialog OKBottomDlg, the progress window Form4.
void CreateForms();
// Frees them at the end of the run, in the reverse order.
void DestroyForms();
