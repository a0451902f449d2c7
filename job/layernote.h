#pragma once

// What the windows say of a layer's measurement, from the facts the scan gives: the share of each
// channel.

#include "coverage.h"

#include <QImage>
#include <QString>

#include <array>

// What the picture dialog says beside a share of zero of the channel: "в рисунке нет
// краски X" for a layer that is not pure white, followed, for a colour ink (CYAN, MAGENTA,
// YELLOW), by what the layer holds instead: "(серый слой? выберите форму «весь рисунок»)" when
// only black ink (grey: the picture dialog offers it as the plate of the roller's ink), else the
// inks it holds, "(в рисунке краски MAGENTA)" or "(в рисунке краски MAGENTA, BLACK)". Empty
// for a layer of pure white and for the underlay (BACKGROUND), whose zero means the same. Scans
// the picture once (MeasureChannels); progress and failures as MeasureCoverage.
QString ZeroShareNote(Channel channel, const QImage &picture, const Progress &progress = {});
// The same from the layer's shares (MeasureChannels); `plates` for a layer held as its plates,
// whose black plate is no grey layer.
QString ZeroShareNote(Channel channel, const std::array<double, ChannelCount> &shares,
                      bool plates);
