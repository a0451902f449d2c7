#pragma once

#include <QString>
#include <QtGlobal>

#include <array>

// The ink channels: their names and their colours on the rollers' panels, in the order of the
// report's lines. The measuring takes a channel as a Channel; the job keeps its name, the word
// that its report and its windows show.

enum class Channel { Cyan, Magenta, Yellow, Black, Background };
constexpr int ChannelCount = 5;

// Colours are 0x00BBGGRR, red in the low byte.
using TColor = quint32;
constexpr std::array<TColor, ChannelCount> ChannelColors = {
    0x00FFFF00, // aqua
    0x00FF00FF, // fuchsia
    0x0000FFFF, // yellow
    0x00000000, // black
    0x00FFFFFF, // white: the underlay
};
extern const std::array<QString, ChannelCount> ChannelNames;

// The channel of that name; throws Failure for a name that is not a channel's.
Channel ChannelOfName(const QString &name);
inline const QString &NameOf(Channel channel)
{
    return ChannelNames[size_t(channel)];
}
