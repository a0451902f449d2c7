#pragma once

// Placeholder until the main window lands: the public surface other windows rely on.
#include "jobview.h"

#include <QWidget>

class TForm1 : public QWidget, public MainWindowView
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);

    QString EditText(int) const override { return {}; }
    bool UseBoxChecked(int) const override { return false; }
    TColor PanelColor(int) const override { return 0; }
    void ShowMessageBox(const QString &) override { }
    void ShowReportDialog() override { }
};

extern TForm1 *Form1;
extern int PaletteTarget;
