#include "layernote.h"

#include "plates.h"

#include <QList>
#include <QStringList>

QString ZeroShareNote(Channel channel, const std::array<double, ChannelCount> &shares, bool plates)
{
    // The other inks to look for: for a colour ink the other two and black (a layer of none
    // of the four is pure white); for black, any ink at all.
    QList<Channel> others;
    if (channel == Channel::Black) {
        others = {Channel::Background};
    } else if (channel != Channel::Background) {
        for (const Channel other : {Channel::Cyan, Channel::Magenta, Channel::Yellow}) {
            if (other != channel)
                others.append(other);
        }
        others.append(Channel::Black);
    }
    QStringList held;
    for (const Channel other : std::as_const(others)) {
        if (shares[int(other)] > 0)
            held.append(NameOf(other));
    }
    if (held.isEmpty())
        return {}; // nothing but white
    const QString missing = QStringLiteral("в рисунке нет краски ") + NameOf(channel);
    if (channel == Channel::Black)
        return missing;
    // Plates are no grey layer: a black plate is only that.
    if (held == QStringList {NameOf(Channel::Black)} && !plates)
        return missing + QStringLiteral(" (серый слой? выберите форму «весь рисунок»)");
    return missing + QStringLiteral(" (в рисунке краски ") + held.join(QStringLiteral(", ")) + u')';
}

QString ZeroShareNote(Channel channel, const QImage &picture, const Progress &progress)
{
    return ZeroShareNote(channel, MeasureChannels(picture, progress), IsCmykPicture(picture));
}
