#pragma once

#include "jobview.h"

#include <QList>
#include <QStringList>

#include <array>
#include <functional>

// The main window as the job reading and the report see it: typed texts, ticks and colours in,
// message boxes and report dialogs recorded.
struct FakeMainWindow : MainWindowView
{
    std::array<QString, 14> edits; // [1..13], as Edit1..Edit13
    std::array<bool, RollerCount> useBoxes;
    std::array<TColor, RollerCount> panels;
    QStringList messages;
    int reportDialogs = 0;
    std::function<void()> onReportDialog; // what showing the report dialog runs

    FakeMainWindow()
    {
        // The main window's start texts; every roller in use and black.
        edits[10] = QStringLiteral("15");
        edits[11] = QStringLiteral("10");
        edits[12] = QStringLiteral("0");
        edits[13] = QStringLiteral("0");
        useBoxes.fill(true);
        panels.fill(ChannelColors[3]);
    }

    QString EditText(int editNumber) const override { return edits.at(editNumber); }
    bool UseBoxChecked(int roller) const override { return useBoxes.at(roller - 1); }
    TColor PanelColor(int roller) const override { return panels.at(roller - 1); }
    void ShowMessageBox(const QString &text) override { messages.append(text); }
    void ShowReportDialog() override
    {
        ++reportDialogs;
        if (onReportDialog)
            onReportDialog();
    }
};

// The progress window and the report's text area, every call logged in order.
struct FakeReportView : ReportView
{
    QStringList events;
    QStringList lines;
    bool progressVisible = false;
    bool lineWhileProgressVisible = false;

    void ShowProgress() override
    {
        progressVisible = true;
        events.append(QStringLiteral("show"));
    }
    void HideProgress() override
    {
        progressVisible = false;
        events.append(QStringLiteral("hide"));
    }
    void SetProgressCaption(const QString &caption) override
    {
        events.append(QStringLiteral("caption ") + caption);
    }
    void SetProgressPosition(int position) override
    {
        events.append(QStringLiteral("position ") + QString::number(position));
    }
    void ProcessPendingEvents() override { events.append(QStringLiteral("events")); }
    void ClearLines() override
    {
        lines.clear();
        events.append(QStringLiteral("clear"));
    }
    void AppendLine(const QString &line) override
    {
        lineWhileProgressVisible = lineWhileProgressVisible || progressVisible;
        lines.append(line);
    }
};
