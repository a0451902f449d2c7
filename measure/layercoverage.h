#pragma once

#include "channels.h"
#include "coverage.h"
#include "layer.h"

#include <QImage>
#include <QString>
#include <QStringList>

// What a roller measures of its layer, as the person chose it: by default its channel's; or one
// plate of a layer of plates, whatever the channel; or a picture's darkness taken as the plate of
// the roller's ink.
struct PlateChoice
{
    enum class Kind { Channel, Plate, Darkness };
    Kind kind = Kind::Channel;
    QString plate; // Kind::Plate: the plate's name
    bool operator==(const PlateChoice &other) const
    {
        return kind == other.kind && plate == other.plate;
    }
};

// What is measured of one layer for one roller.
struct MeasureTarget
{
    enum class Kind {
        Separation, // a picture by the separation rule: the channel `index`
        Plate, // the mean ink of plate `index`
        AnyPlate, // the share of points where any plate holds ink
        Darkness, // a picture's darkness: 255 - its grey value
    };
    Kind kind = Kind::Separation;
    int index = 0;
    bool operator==(const MeasureTarget &other) const
    {
        return kind == other.kind && index == other.index;
    }
};

// The plate the channel takes by default: CYAN, MAGENTA, YELLOW and BLACK the process plate of
// their name (case-insensitive, the CMYK plates by position); BACKGROUND a plate named as white
// ink (IsWhitePlateName). -1 when there is none, or for a picture.
int DefaultPlate(Channel channel, const Layer &layer);

// What the roller measures. A chosen plate the layer does not have, or a choice that does not fit
// the kind of layer, is the channel's default.
MeasureTarget TargetOf(Channel channel, const Layer &layer, const PlateChoice &choice);

// The share measured, 0..1: the separation rule for a picture (MeasureCoverage); a plate's mean
// ink / 255; the share of points any plate inks; a picture's mean darkness / 255, where a point's
// grey value is (299 R + 587 G + 114 B + 500) / 1000 of its straight 8-bit colour (1-bit black
// is full ink). Progress and failures as MeasureCoverage.
double MeasureLayer(const Layer &layer, const MeasureTarget &target,
                    const Progress &progress = {});

// The picture of what is measured, as InkViewPicture draws it, in the colour of the roller's
// channel: the ink of the plate or of the darkness at its strength over white; for BACKGROUND
// (white ink) the points that hold ink over a dark checkerboard.
QImage LayerInkView(const Layer &layer, const MeasureTarget &target, Channel channel,
                    const Progress &progress = {});

// What the picture dialog offers the person for a layer on a roller of the channel, in
// order: a picture's "цвет рисунка" and "весь рисунок — форма краски <channel>", or the plates'
// names; and the entry of a choice in that list.
QStringList ChoiceTexts(const Layer &layer, Channel channel);
PlateChoice ChoiceAt(const Layer &layer, int entry);
int EntryOf(const Layer &layer, Channel channel, const PlateChoice &choice);
