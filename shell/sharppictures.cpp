#include "shell/sharppictures.h"

#include <QFileInfo>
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
