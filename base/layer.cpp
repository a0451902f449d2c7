/*
 * Holds the picture or ink plates of one layer in a block that copies of a Layer share through a
 * pointer to const data. The constructor and FromPlates fill a new block and only then move it
 * into that pointer, so the accessors read data that does not change under them. A layer without a
 * block is the null layer: its accessors fall back on static empty values, so its size and
 * resolution come out as 0.
 */
#include "layer.h"

#include "plates.h"

const std::array<QString, 4> ProcessPlateNames = {
    QStringLiteral("Cyan"), QStringLiteral("Magenta"), QStringLiteral("Yellow"),
    QStringLiteral("Black")};

int Plate::pointBytes() const
{
    switch (plane.format()) {
    case QImage::Format_RGBA8888:
        return 4;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return 0;
    default:
        return 1;
    }
}

Layer::Layer(const QImage &picture)
{
    if (picture.isNull())
        return;
    auto data = std::make_shared<LayerData>();
    if (IsCmykPicture(picture)) {
        // The four plates hold the same QImage, which Qt shares rather than copies; cmykPicture()
        // relies on this to give the picture back whole.
        for (int i = 0; i < 4; ++i)
            data->plates.append({ProcessPlateNames[size_t(i)], picture, i});
    } else {
        data->picture = picture;
    }
    m_data = std::move(data);
}

Layer Layer::FromPlates(const QList<Plate> &plates)
{
    Layer layer;
    if (plates.isEmpty())
        return layer;
    auto data = std::make_shared<LayerData>();
    data->plates = plates;
    layer.m_data = std::move(data);
    return layer;
}

Layer Layer::FromWeak(const Weak &weak)
{
    Layer layer;
    // lock() gives an empty pointer once the last copy of the layer is gone, so the result is then
    // a null layer.
    layer.m_data = weak.lock();
    return layer;
}

const QImage &Layer::picture() const
{
    static const QImage none;
    return m_data ? m_data->picture : none;
}

const QList<Plate> &Layer::plates() const
{
    static const QList<Plate> none;
    return m_data ? m_data->plates : none;
}

int Layer::plateIndex(const QString &name) const
{
    const QList<Plate> &all = plates();
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

QImage Layer::cmykPicture() const
{
    const QList<Plate> &all = plates();
    if (all.size() != 4)
        return {};
    for (int i = 0; i < 4; ++i) {
        // An equal cacheKey shows that the plates still look into one image. Order and exact
        // spelling count too: a plate named "cyan" is found by plateIndex() but makes this return
        // null.
        if (all[i].pointBytes() != 4 || all[i].component != i
            || all[i].plane.cacheKey() != all[0].plane.cacheKey()
            || all[i].name != ProcessPlateNames[size_t(i)])
            return {};
    }
    return all[0].plane;
}

namespace {

const QImage &FirstPlane(const Layer &layer)
{
    return layer.hasPlates() ? layer.plates().first().plane : layer.picture();
}

} // namespace

int Layer::width() const
{
    return FirstPlane(*this).width();
}

int Layer::height() const
{
    return FirstPlane(*this).height();
}

int Layer::dotsPerMeterX() const
{
    return FirstPlane(*this).dotsPerMeterX();
}

int Layer::dotsPerMeterY() const
{
    return FirstPlane(*this).dotsPerMeterY();
}

qint64 Layer::cacheKey() const
{
    return m_data ? FirstPlane(*this).cacheKey() : 0;
}

bool IsWhitePlateName(const QString &name)
{
    static const char16_t *const words[] = {u"white", u"weiss", u"weiß", u"blanc",
                                            u"бел", u"underlay", u"подлож"};
    for (const char16_t *word : words) {
        if (name.contains(QString::fromUtf16(word), Qt::CaseInsensitive))
            return true;
    }
    return false;
}
