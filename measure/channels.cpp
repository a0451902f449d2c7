#include "channels.h"

const std::array<QString, ChannelCount> ChannelNames = {
    QStringLiteral("CYAN"), QStringLiteral("MAGENTA"), QStringLiteral("YELLOW"),
    QStringLiteral("BLACK"), QStringLiteral("BACKGROUND"),
};
