#include "shell/sharppictures.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QtMath>

namespace SharpPictures {

QString twinPath(const QString &path, int ratio)
{
    if (ratio <= 1)
        return path;
    // The suffix goes before the extension of the file name, not of a folder.
    const int nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const int at = dot >= nameStart ? dot : path.size();
    return path.left(at) + QStringLiteral("@%1x").arg(ratio) + path.mid(at);
}

int twinRatio(qreal devicePixelRatio)
{
    return devicePixelRatio > 1.0 ? 2 : 1;
}

QPixmap load(const QString &path, qreal devicePixelRatio)
{
    const int ratio = twinRatio(devicePixelRatio);
    if (ratio > 1) {
        // The reader gives a "@2x" file its ratio from the name.
        QPixmap twin(twinPath(path, ratio));
        if (!twin.isNull())
            return twin;
    }
    return QPixmap(path);
}

QPixmap fitted(const QString &path, const QSize &box, qreal devicePixelRatio)
{
    const QPixmap source = load(path, devicePixelRatio);
    if (source.isNull())
        return source;
    const qreal ratio = qMax<qreal>(1.0, devicePixelRatio);
    QPixmap scaled = source.scaled(box * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

QPixmap scaledToHeight(const QPixmap &source, int height, qreal devicePixelRatio)
{
    if (source.isNull())
        return source;
    const qreal ratio = qMax<qreal>(1.0, devicePixelRatio);
    QPixmap scaled = source.scaledToHeight(qRound(height * ratio), Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

QSize layoutSize(const QPixmap &pixmap)
{
    const qreal ratio = pixmap.devicePixelRatio();
    return QSize(qRound(pixmap.width() / ratio), qRound(pixmap.height() / ratio));
}

QMovie *playIn(QLabel *label, const QString &path, qreal devicePixelRatio)
{
    const int ratio = twinRatio(devicePixelRatio);
    const QString twin = twinPath(path, ratio);
    if (ratio == 1 || !QFileInfo::exists(twin)) {
        auto *movie = new QMovie(path);
        label->setMovie(movie);
        return movie;
    }
    auto *movie = new QMovie(twin);
    QObject::connect(movie, &QMovie::frameChanged, label, [label, movie, ratio] {
        QPixmap frame = movie->currentPixmap();
        frame.setDevicePixelRatio(ratio);
        label->setPixmap(frame);
    });
    return movie;
}

} // namespace SharpPictures

namespace SharpPictures {

namespace {

// What QPixmap asks of an image with an alpha channel before keeping it translucent.
bool hasTranslucentPixel(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 255)
                return true;
        }
    }
    return false;
}

} // namespace

QImage readImage(const QString &path)
{
    // Named by the file's suffix: left to find the format itself, QImageReader first asks every
    // image plugin whether it reads the file, which loads them all (QtSvg among them) to find none
    // for a PNG. The handler it ends with is the same.
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (format.isEmpty())
        return QImageReader(path).read();
    // Opened here: a reader that may not detect the format does not open the file itself, and its
    // handler would then complain of a closed device where QPixmap says nothing.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&file, format);
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QString iconTwinPath(const QString &path, qreal devicePixelRatio)
{
    const QString twin = twinPath(path, twinRatio(devicePixelRatio));
    return twin != path && QFileInfo::exists(twin) ? twin : QString();
}

QIcon iconFromImages(const QImage &plain, const QImage &twin)
{
    // As QPixmapIconEngine::addFile keeps a file's image: converted, and drawn at ratio 1 whatever
    // the file's name says.
    QIcon icon;
    for (const QImage &image : {plain, twin}) {
        if (image.isNull())
            continue;
        QPixmap pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(1.0);
        icon.addPixmap(pixmap);
    }
    return icon;
}

PixmapFormats pixmapFormats()
{
    QImage opaque(1, 1, QImage::Format_RGB32);
    opaque.fill(Qt::black);
    QImage translucent(1, 1, QImage::Format_ARGB32);
    translucent.fill(Qt::transparent);
    return {QPixmap::fromImage(opaque).toImage().format(),
            QPixmap::fromImage(translucent).toImage().format()};
}

QImage decodeAsPixmap(const QString &path, qreal devicePixelRatio, const PixmapFormats &formats)
{
    QImage image;
    const int ratio = twinRatio(devicePixelRatio);
    if (ratio > 1)
        image = readImage(twinPath(path, ratio));
    if (image.isNull())
        image = readImage(path);
    if (image.isNull())
        return image;
    // The 32-bit formats that the decoders of the bundle's PNG and JPEG files give; QPixmap keeps
    // such an image translucent only when a pixel is.
    switch (image.format()) {
    case QImage::Format_RGB32:
        return image.convertToFormat(formats.opaque);
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return image.convertToFormat(hasTranslucentPixel(image) ? formats.translucent : formats.opaque);
    default:
        return QImage();
    }
}

QImage fittedImage(const QImage &source, const QSize &box, qreal devicePixelRatio)
{
    if (source.isNull())
        return source;
    const qreal ratio = qMax<qreal>(1.0, devicePixelRatio);
    return source.scaled(box * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage scaledToHeightImage(const QImage &source, int height, qreal devicePixelRatio)
{
    if (source.isNull())
        return source;
    const qreal ratio = qMax<qreal>(1.0, devicePixelRatio);
    return source.scaledToHeight(qRound(height * ratio), Qt::SmoothTransformation);
}

QPixmap toPixmap(const QImage &image, qreal devicePixelRatio)
{
    QPixmap pixmap = QPixmap::fromImage(image);
    if (!pixmap.isNull())
        pixmap.setDevicePixelRatio(qMax<qreal>(1.0, devicePixelRatio));
    return pixmap;
}

} // namespace SharpPictures
