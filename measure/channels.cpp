/*
 * Ties each channel to its name by position: the table must keep Channel's order, because
 * ChannelOfName casts the matching index.
 */
#include "channels.h"

#include "failure.h"

const std::array<QString, ChannelCount> ChannelNames = {
    QStringLiteral("CYAN"),  QStringLiteral("MAGENTA"),    QStringLiteral("YELLOW"),
    QStringLiteral("BLACK"), QStringLiteral("BACKGROUND"),
};

Channel ChannelOfName(const QString &name)
{
    // Case matters: "cyan" throws.
    for (int index = 0; index < ChannelCount; ++index) {
        if (name == ChannelNames[index])
            return Channel(index);
    }
    throw Failure(QStringLiteral("Неизвестный канал \"%1\"").arg(name));
}
