#pragma once

#include "ui_Unit4.h"

#include <QWidget>

// The progress window: shown while the report measures the rollers' pictures. It has nothing
// the user can act on.
class TForm4 : public QWidget, public Ui::TForm4
{
    Q_OBJECT
public:
    explicit TForm4(QWidget *parent = nullptr);
};

extern TForm4 *Form4;
