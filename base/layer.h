#pragma once

#include <QImage>
#include <QList>
#include <QString>

#include <array>
#include <memory>

// What one roller prints from: a picture or a set of plates.
//
// A picture is a composite colour image, measured by the separation rule (a grey picture holds no
// cyan). A set of plates is what prepress prints from: named planes of one ink each, all of one
// size. A plate's plane is one of
// - Format_Grayscale8: one byte a point, 0 = no ink, 255 = full ink (not a grey value);
// - Format_Mono: one bit a point, 1 = ink (the plane's colour table means nothing);
// - the four process plates' shared memory, Format_RGBA8888 whose bytes are C, M, Y and K in that
//   order: `component` (0 to 3) picks the plate's byte.

struct Plate
{
    QString name;
    QImage plane;
    int component = 0;

    // Bytes a point of the plane (4 for the process plates' shared memory, 1 for a byte plane, 0
    // for a bit plane).
    int pointBytes() const;
};

// What a layer holds; copies of a layer share it.
struct LayerData
{
    QImage picture;
    QList<Plate> plates;
};

class Layer
{
public:
    Layer() = default;
    // A picture layer; a CMYK picture held as its plates (plates.h) becomes the four process
    // plates, named Cyan, Magenta, Yellow and Black.
    Layer(const QImage &picture); // NOLINT: a picture is a layer
    // A layer of plates, all of one size (the first plate's resolution is the layer's).
    static Layer FromPlates(const QList<Plate> &plates);

    bool isNull() const { return !m_data; }
    bool hasPlates() const { return m_data && !m_data->plates.isEmpty(); }
    // The picture of a picture layer (null for plates).
    const QImage &picture() const;
    const QList<Plate> &plates() const;
    // The plate of that name, case-insensitive, or -1.
    int plateIndex(const QString &name) const;
    // The four process plates held together as a CMYK picture (plates.h), when the layer is
    // exactly those: for the scan's and the preview's CMYK paths and for saving. Else null.
    QImage cmykPicture() const;

    int width() const;
    int height() const;
    QSize size() const { return {width(), height()}; }
    int dotsPerMeterX() const;
    int dotsPerMeterY() const;
    // The same for every copy of this layer and different for every other loaded layer.
    qint64 cacheKey() const;

    bool operator==(const Layer &other) const { return m_data == other.m_data; }

    // A handle that does not keep the layer's memory: the layer cache's.
    using Weak = std::weak_ptr<const LayerData>;
    Weak weak() const { return m_data; }
    static Layer FromWeak(const Weak &weak);

private:
    // Copies share the data; the last copy frees it.
    std::shared_ptr<const LayerData> m_data;
};


// The process plates' names, in the order of the CMYK bytes.
extern const std::array<QString, 4> ProcessPlateNames;

// Whether a plate's name names white ink (the underlay): it contains, case-insensitive, "white",
// "weiss", "weiß", "blanc", "бел", "underlay" or "подлож".
bool IsWhitePlateName(const QString &name);
