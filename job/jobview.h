#pragma once

#include "math1.h"

#include <QString>

#include <array>

// What the job reading and the report see of the main window.
class MainWindowView
{
public:
    virtual ~MainWindowView() = default;

    // Text of the job field EditN (1..13): 1 density, 2 mass, 3 area, 4..9 the rates of
    // rollers 1..6, 10 height, 11 width, 12 horizontal gap, 13 vertical gap.
    virtual QString EditText(int editNumber) const = 0;
    // Roller 1..6.
    virtual bool UseBoxChecked(int roller) const = 0;
    virtual TColor PanelColor(int roller) const = 0;

    // A message box titled "ошибка" with one OK button, no icon and no owner; returns when the
    // user has answered it.
    virtual void ShowMessageBox(const QString &text) = 0;
    // Shows the report dialog modally; returns when it is closed.
    virtual void ShowReportDialog() = 0;
};

// What the report drives while it is built: the progress window and the report's text area.
class ReportView
{
public:
    virtual ~ReportView() = default;

    virtual void ShowProgress() = 0;
    virtual void HideProgress() = 0;
    virtual void SetProgressCaption(const QString &caption) = 0;
    virtual void SetProgressPosition(int position) = 0;
    // Lets windows repaint; user input waits.
    virtual void ProcessPendingEvents() = 0;
    // The share of the picture that each channel covers (MeasureChannels), its progress shown by
    // SetProgressPosition. Here on the calling thread; the windows measure off their thread.
    virtual std::array<double, ChannelCount> MeasureLayer(const QImage &picture);
    // What a roller measures of a layer other than a picture's channels (a plate, the points any
    // plate inks, a picture's darkness), its progress shown the same way.
    virtual double MeasureTarget(const Layer &layer, const ::MeasureTarget &target);

    virtual void ClearLines() = 0;
    virtual void AppendLine(const QString &line) = 0;
};
