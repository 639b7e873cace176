#pragma once

#include "shell/sharppictures.h"

#include <QFuture>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <map>

// Decodes and scales the window's pictures on a worker thread while the GUI thread builds the
// window, when the machine has a second core; each picture is decoded once and scaled once, to the
// size and pixel ratio it is shown at. What the window takes is the pixmap it would have made itself
// (SharpPictures::fitted, scaledToHeight); a picture not asked for, or that cannot be made off the
// GUI thread, is made there when taken.
class PicturePreparer
{
public:
    // Must be made on the GUI thread, which it asks how pixmaps keep their pixels.
    explicit PicturePreparer(qreal devicePixelRatio);
    // Drops what has not begun, and waits for what has.
    ~PicturePreparer();
    PicturePreparer(const PicturePreparer &) = delete;
    PicturePreparer &operator=(const PicturePreparer &) = delete;

    // Starts on `path` fitted within `box` (layout pixels, aspect ratio kept).
    void fit(const QString &path, const QSize &box);
    // Starts decoding `path`, for scaleToHeight() once the height is known.
    void decode(const QString &path);
    // Scales the decoded `path` to `height` layout pixels and lets the full-size picture go.
    void scaleToHeight(const QString &path, int height);
    // Starts reading the files QIcon(path) reads on this screen.
    void icon(const QString &path);

    // The pictures; each is waited for once, or made here when the worker has not begun it.
    QPixmap takeFitted(const QString &path, const QSize &box, qreal devicePixelRatio);
    QPixmap takeScaledToHeight(const QString &path, int height, qreal devicePixelRatio);
    // What QIcon(path) gives.
    QIcon takeIcon(const QString &path);

private:
    template<typename Work> void start(const QString &key, Work work);
    // Null when not asked for, or when it could not be made as the GUI thread would make it.
    QImage take(const QString &key);

    const qreal m_ratio;
    const qreal m_applicationRatio; // QIcon picks its twin by the application's ratio
    const SharpPictures::PixmapFormats m_formats;
    const bool m_useWorker;
    QThreadPool m_pool;
    std::map<QString, QFuture<QImage>> m_made;
};
