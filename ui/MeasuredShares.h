#pragma once

#include <QHash>
#include <QString>

#include <utility>

// What the picture dialog has measured, by the layer's cache key and what is measured of it
// for a channel: each measured once. At most 64 are kept; past that it starts again.
class MeasuredShares
{
public:
    struct Measured
    {
        double share = 0;
        QString note; // beside a share of zero: what the layer holds instead
    };
    using Key = std::pair<qint64, QString>;

    // The one measured, or null.
    const Measured *Find(const Key &key) const
    {
        const auto found = m_kept.constFind(key);
        return found == m_kept.constEnd() ? nullptr : &*found;
    }
    const Measured &Keep(const Key &key, const Measured &measured)
    {
        if (m_kept.size() >= MostKept)
            m_kept.clear();
        return *m_kept.insert(key, measured);
    }

private:
    static constexpr qsizetype MostKept = 64;
    QHash<Key, Measured> m_kept;
};
