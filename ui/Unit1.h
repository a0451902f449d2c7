#pragma once

#include "jobview.h"
#include "math1.h"

#include <QWidget>

#include <array>
#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QLineEdit;
class QPushButton;
class TColorPanel;

namespace Ui {
class TForm1;
}

// The main window: the job fields, the six roller groups, the report and help buttons, and the
// ink colour chooser.
class TForm1 : public QWidget, public MainWindowView
{
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // What the job reading and the report see.
    QString EditText(int editNumber) const override;
    bool UseBoxChecked(int roller) const override;
    TColor PanelColor(int roller) const override;
    void ShowMessageBox(const QString &text) override;
    void ShowReportDialog() override;
    // A new text for the job field EditN; its change handler runs as after typing.
    void SetEditText(int editNumber, const QString &text);

    void FormCreate();
    void FormShow();
    void FormClose();

    void CheckBox1Click() { UseBoxClick(1); }
    void CheckBox2Click() { UseBoxClick(2); }
    void CheckBox3Click() { UseBoxClick(3); }
    void CheckBox4Click() { UseBoxClick(4); }
    void CheckBox5Click() { UseBoxClick(5); }
    void CheckBox6Click() { UseBoxClick(6); }

    void ComboBox1Change() { TypeBoxChange(1); }
    void ComboBox2Change() { TypeBoxChange(2); }
    void ComboBox3Change() { TypeBoxChange(3); }
    void ComboBox4Change() { TypeBoxChange(4); }
    void ComboBox5Change() { TypeBoxChange(5); }
    void ComboBox6Change() { TypeBoxChange(6); }

    void Edit1Change() { FillArea(); }
    void Edit2Change() { FillArea(); }

    void Button1Click() { PictureButtonClick(1); }
    void Button2Click() { PictureButtonClick(2); }
    void Button3Click() { PictureButtonClick(3); }
    void Button4Click() { PictureButtonClick(4); }
    void Button5Click() { PictureButtonClick(5); }
    void Button6Click() { PictureButtonClick(6); }
    void Button7Click();
    void Button8Click();

    // The colour panels open the chooser; the swatches pick a channel.
    void Panel1Click() { ColorPanelClick(1); }
    void Panel2Click() { ColorPanelClick(2); }
    void Panel3Click() { ColorPanelClick(3); }
    void Panel4Click() { ColorPanelClick(4); }
    void Panel5Click() { ColorPanelClick(5); }
    void Panel6Click() { ColorPanelClick(6); }
    void Panel8Click() { SwatchClick(0); }
    void Panel9Click() { SwatchClick(1); }
    void Panel10Click() { SwatchClick(2); }
    void Panel11Click() { SwatchClick(3); }
    void Panel12Click() { SwatchClick(4); }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void NameControls();
    void ConnectHandlers();
    void UseBoxClick(int roller);
    void TypeBoxChange(int roller);
    void FillArea();
    void PictureButtonClick(int roller);
    void ColorPanelClick(int roller);
    void SwatchClick(int channel);

    std::unique_ptr<Ui::TForm1> ui;

    // The job fields Edit1..Edit13 and the controls of rollers 1..6, gathered once.
    std::array<QLineEdit *, 13> EditFields {};
    std::array<QCheckBox *, RollerCount> UseBoxes {};
    std::array<QComboBox *, RollerCount> TypeBoxes {};
    std::array<QLineEdit *, RollerCount> RateFields {};
    std::array<TColorPanel *, RollerCount> ColorPanels {};
    std::array<QPushButton *, RollerCount> PictureButtons {};
    std::array<TColorPanel *, ChannelCount> Swatches {};
    QFrame *Chooser = nullptr;
};

extern TForm1 *Form1;

// The roller the ink colour chooser is open for, 1..6; 0 while it is closed.
extern int PaletteTarget;
