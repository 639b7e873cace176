#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

class QLabel;
class QMovie;

// Pictures of the bundle at the screen's pixel density. QIcon finds a "NAME@2x.EXT" twin by
// itself; QPixmap and QMovie do not, so the window's labels load through these.
namespace SharpPictures {

// The twin's path for a ratio above 1: ":/image/logo.png" at 2 -> ":/image/logo@2x.png".
QString twinPath(const QString &path, int ratio);
// The ratio whose twin suits a screen: 1 at 100 %, 2 from 125 % up (only "@2x" twins exist;
// drawing a larger picture smaller looks better than drawing a smaller one larger).
int twinRatio(qreal devicePixelRatio);
// The picture, from its twin when the screen wants one and the twin exists. A twin carries its
// ratio, so it lays out at the same size as the plain picture.
QPixmap load(const QString &path, qreal devicePixelRatio);
// The picture scaled to fit within `box` (layout pixels), keeping its aspect ratio, smooth, drawn
// with the screen's pixels. At ratio 1 this is QPixmap(path).scaled(box, ...).
QPixmap fitted(const QString &path, const QSize &box, qreal devicePixelRatio);
// `source` scaled to `height` layout pixels, width in proportion, smooth, at the screen's pixels.
QPixmap scaledToHeight(const QPixmap &source, int height, qreal devicePixelRatio);
// The size a pixmap takes in the layout.
QSize layoutSize(const QPixmap &pixmap);
// Plays the animation at `path` in `label`: as the label's movie on a plain screen; on a denser
// one from the twin, each frame handed to the label with its ratio (a label's movie is never
// drawn with one). The movie is made without parent; the caller owns it.
QMovie *playIn(QLabel *label, const QString &path, qreal devicePixelRatio);

// The formats a QPixmap keeps its pixels in on this screen, opaque and with transparency. Asked of
// QPixmap itself, on the GUI thread.
struct PixmapFormats
{
    QImage::Format opaque = QImage::Format_RGB32;
    QImage::Format translucent = QImage::Format_ARGB32_Premultiplied;
};
PixmapFormats pixmapFormats();
// The picture as QPixmap(path) would hold it (decoded, from its twin where the screen wants one,
// in the pixmap's own format), made without a QPixmap so that any thread can make it. Null when
// it cannot be loaded, or is of a kind whose conversion only a QPixmap can be trusted with.
QImage decodeAsPixmap(const QString &path, qreal devicePixelRatio, const PixmapFormats &formats);
// The file as QImageReader gives it, with the handler it would pick by itself (for an icon's file).
QImage readImage(const QString &path);
// The twin QIcon(path) adds beside the plain file on a screen of this ratio; empty when none.
QString iconTwinPath(const QString &path, qreal devicePixelRatio);
// QIcon(path), made from the images of the plain file and its twin as QIcon would read them.
QIcon iconFromImages(const QImage &plain, const QImage &twin);
// fitted() and scaledToHeight() for such an image, in device pixels: QPixmap scales by way of
// QImage, so these give the same pixels. The caller sets the ratio on the pixmap it makes.
QImage fittedImage(const QImage &source, const QSize &box, qreal devicePixelRatio);
QImage scaledToHeightImage(const QImage &source, int height, qreal devicePixelRatio);
// The pixmap the window shows for a prepared image.
QPixmap toPixmap(const QImage &image, qreal devicePixelRatio);

} // namespace SharpPictures
