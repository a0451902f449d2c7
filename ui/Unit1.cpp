#include "Unit1.h"

#include "ColorPanel.h"
#include "Guard.h"
#include "HelpViewer.h"
#include "MessageBox.h"
#include "Unit2.h"
#include "Unit3.h"
#include "failure.h"
#include "jobparams.h"
#include "numbers.h"
#include "ui_Unit1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QShowEvent>

using namespace Qt::StringLiterals;

TForm1 *Form1 = nullptr;
int PaletteTarget = 0;

namespace {

using Handler = void (TForm1::*)();

constexpr std::array<Handler, RollerCount> CheckBoxClicks = {
    &TForm1::CheckBox1Click, &TForm1::CheckBox2Click, &TForm1::CheckBox3Click,
    &TForm1::CheckBox4Click, &TForm1::CheckBox5Click, &TForm1::CheckBox6Click,
};
constexpr std::array<Handler, RollerCount> ComboBoxChanges = {
    &TForm1::ComboBox1Change, &TForm1::ComboBox2Change, &TForm1::ComboBox3Change,
    &TForm1::ComboBox4Change, &TForm1::ComboBox5Change, &TForm1::ComboBox6Change,
};
constexpr std::array<Handler, RollerCount> PictureButtonClicks = {
    &TForm1::Button1Click, &TForm1::Button2Click, &TForm1::Button3Click,
    &TForm1::Button4Click, &TForm1::Button5Click, &TForm1::Button6Click,
};
constexpr std::array<Handler, RollerCount> PanelClicks = {
    &TForm1::Panel1Click, &TForm1::Panel2Click, &TForm1::Panel3Click,
    &TForm1::Panel4Click, &TForm1::Panel5Click, &TForm1::Panel6Click,
};
constexpr std::array<Handler, ChannelCount> SwatchClicks = {
    &TForm1::Panel8Click,  &TForm1::Panel9Click,  &TForm1::Panel10Click,
    &TForm1::Panel11Click, &TForm1::Panel12Click,
};

} // namespace

TForm1::TForm1(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    // The outer size 513 x 437 at (157, 92) with a classic frame (4-pixel borders, 19-pixel
    // title) leaves this client area, which holds the lower roller groups whole.
    resize(505, 410);
    move(157, 92);

    EditFields = {ui->Edit1, ui->Edit2, ui->Edit3,  ui->Edit4,  ui->Edit5,  ui->Edit6, ui->Edit7,
                  ui->Edit8, ui->Edit9, ui->Edit10, ui->Edit11, ui->Edit12, ui->Edit13};
    UseBoxes = {ui->CheckBox1, ui->CheckBox2, ui->CheckBox3,
                ui->CheckBox4, ui->CheckBox5, ui->CheckBox6};
    TypeBoxes = {ui->ComboBox1, ui->ComboBox2, ui->ComboBox3,
                 ui->ComboBox4, ui->ComboBox5, ui->ComboBox6};
    RateFields = {ui->Edit4, ui->Edit5, ui->Edit6, ui->Edit7, ui->Edit8, ui->Edit9};
    ColorPanels = {ui->Panel1, ui->Panel2, ui->Panel3, ui->Panel4, ui->Panel5, ui->Panel6};
    PictureButtons = {ui->Button1, ui->Button2, ui->Button3, ui->Button4, ui->Button5, ui->Button6};
    Swatches = {ui->Panel8, ui->Panel9, ui->Panel10, ui->Panel11, ui->Panel12};
    Chooser = ui->Panel7;

    // Labels take the size of their text, so none of them reaches over a control.
    for (QLabel *label : findChildren<QLabel *>())
        label->adjustSize();

    for (QComboBox *box : TypeBoxes) {
        for (const QString &label : RollerTypeLabels)
            box->addItem(label);
        // The text is matched as typed: no completion, and Enter adds no item.
        box->setCompleter(nullptr);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setCurrentIndex(-1);
    }
    for (TColorPanel *panel : ColorPanels)
        panel->setTColor(ChannelColors[3]);
    for (int channel = 0; channel < ChannelCount; ++channel)
        Swatches[channel]->setTColor(ChannelColors[channel]);

    // The chooser lies above the roller groups and is worked with the mouse only.
    Chooser->setAutoFillBackground(true);
    Chooser->setFocusPolicy(Qt::NoFocus);
    Chooser->hide();
    Chooser->raise();
    ui->Edit1->setFocus();

    NameControls();
    // Enter presses the focused button, as in the platform's dialogs.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setAutoDefault(true);

    ConnectHandlers();
    RunGuarded([this] { FormCreate(); });
}

TForm1::~TForm1() = default;

void TForm1::NameControls()
{
    // Each label names its buddy (set in the layout); in a roller group the name carries the
    // group's title, since all six groups read alike.
    for (QLabel *label : findChildren<QLabel *>()) {
        QWidget *field = label->buddy();
        if (!field)
            continue;
        const auto *group = qobject_cast<QGroupBox *>(label->parentWidget());
        field->setAccessibleName(group ? label->text() + u", "_s + group->title() : label->text());
    }
    for (QGroupBox *group : findChildren<QGroupBox *>()) {
        for (QAbstractButton *button : group->findChildren<QAbstractButton *>())
            button->setAccessibleName(button->text() + u", "_s + group->title());
    }
    ui->Button7->setAccessibleName(ui->Button7->text());
    ui->Button8->setAccessibleName(ui->Button8->text());
    Chooser->setAccessibleName(ui->Label31->text());
}

void TForm1::ConnectHandlers()
{
    const auto handler
        = [this](Handler method) { return Guarded([this, method] { (this->*method)(); }); };

    for (int i = 0; i < RollerCount; ++i) {
        connect(UseBoxes[i], &QCheckBox::toggled, this, handler(CheckBoxClicks[i]));
        // Fires once per change of the text, whether typed or picked from the list.
        connect(TypeBoxes[i], &QComboBox::currentTextChanged, this, handler(ComboBoxChanges[i]));
        connect(PictureButtons[i], &QPushButton::clicked, this, handler(PictureButtonClicks[i]));
        connect(ColorPanels[i], &TColorPanel::clicked, this, handler(PanelClicks[i]));
    }
    for (int channel = 0; channel < ChannelCount; ++channel)
        connect(Swatches[channel], &TColorPanel::clicked, this, handler(SwatchClicks[channel]));
    connect(ui->Edit1, &QLineEdit::textChanged, this, handler(&TForm1::Edit1Change));
    connect(ui->Edit2, &QLineEdit::textChanged, this, handler(&TForm1::Edit2Change));
    connect(ui->Button7, &QPushButton::clicked, this, handler(&TForm1::Button7Click));
    connect(ui->Button8, &QPushButton::clicked, this, handler(&TForm1::Button8Click));
}

QString TForm1::EditText(int editNumber) const
{
    if (editNumber < 1 || editNumber > int(EditFields.size()))
        return {};
    return EditFields[editNumber - 1]->text();
}

void TForm1::SetEditText(int editNumber, const QString &text)
{
    if (editNumber >= 1 && editNumber <= int(EditFields.size()))
        EditFields[editNumber - 1]->setText(text);
}

bool TForm1::UseBoxChecked(int roller) const
{
    return roller >= 1 && roller <= RollerCount && UseBoxes[roller - 1]->isChecked();
}

TColor TForm1::PanelColor(int roller) const
{
    if (roller < 1 || roller > RollerCount)
        return 0;
    return ColorPanels[roller - 1]->tcolor();
}

void TForm1::ShowMessageBox(const QString &text)
{
    ShowOwnerlessMessage(QStringLiteral("ошибка"), text, this);
}

void TForm1::ShowReportDialog()
{
    OKBottomDlg->exec();
}

void TForm1::FormCreate()
{
    CreateJob();
}

void TForm1::FormShow()
{
    Chooser->hide();
    PaletteTarget = 0;
}

void TForm1::FormClose()
{
    DestroyJob();
    // Help ends with the program, and so do boxes still waiting for an answer.
    QuitHelp();
    QCoreApplication::quit();
}

void TForm1::showEvent(QShowEvent *event)
{
    // Restoring from the task bar is no new showing.
    if (!event->spontaneous())
        RunGuarded([this] { FormShow(); });
    QWidget::showEvent(event);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    RunGuarded([this] { FormClose(); });
    event->accept();
}

void TForm1::UseBoxClick(int roller)
{
    const int i = roller - 1;
    // Each control flips on its own, so the four follow the box however it changes.
    for (QWidget *control :
         std::array<QWidget *, 4> {TypeBoxes[i], RateFields[i], PictureButtons[i], ColorPanels[i]})
        control->setEnabled(!control->isEnabled());
}

void TForm1::TypeBoxChange(int roller)
{
    const QComboBox *box = TypeBoxes[roller - 1];
    const QString text = box->currentText();
    for (int item = 0; item < RollerTypeCount; ++item) {
        if (text == box->itemText(item)) {
            RateFields[roller - 1]->setText(
                FormatFieldNumber(RollerTypeRates[item], DecimalSeparator()));
            return;
        }
    }
}

void TForm1::FillArea()
{
    // The area follows density and mass while both read as numbers; otherwise it keeps its text.
    try {
        const QChar separator = DecimalSeparator();
        const double mass = ParseNumber(ui->Edit2->text(), separator);
        const double density = Store(Multiply(ParseNumber(ui->Edit1->text(), separator), 0.001L));
        const double area = Store(Divide(mass, density));
        ui->Edit3->setText(FormatFieldNumber(area, separator));
    } catch (const Failure &) { }
}

void TForm1::PictureButtonClick(int roller)
{
    CurrentRoller = roller;
    if (OKRightDlg->exec() == QDialog::Accepted) {
        RollerSlots[roller - 1].Picture = WorkingBitmap;
        RollerSlots[roller - 1].Plate = WorkingPlate;
        RollerSlots[roller - 1].HasPicture = 1;
    }
}

void TForm1::Button7Click()
{
    ReadJobParameters(*this, DecimalSeparator());
}

void TForm1::Button8Click()
{
    SetHelpFile(QStringLiteral("tirvo.HLP"));
    ShowHelpContents();
}

void TForm1::ColorPanelClick(int roller)
{
    if (PaletteTarget != 0)
        return;
    PaletteTarget = roller;
    // The chooser colours the roller it was opened for, whatever panel is clicked meanwhile; it
    // says which.
    Chooser->setToolTip(QStringLiteral("цвет краски: вал %1").arg(roller));
    Chooser->show();
    Chooser->raise();
}

void TForm1::SwatchClick(int channel)
{
    if (PaletteTarget < 1 || PaletteTarget > RollerCount)
        return;
    ColorPanels[PaletteTarget - 1]->setTColor(ChannelColors[channel]);
    Chooser->hide();
    PaletteTarget = 0;
}
