#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

// The progress window: shown while the report measures the rollers' pictures. It has nothing
// the user can act on.
class TForm4 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm4(QWidget *parent = nullptr);

    // The controls of Unit4.ui.
    QLabel *Label1 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
};

extern TForm4 *Form4;
