#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <memory>

class QThreadPool;

// Decodes and scales the window's pictures on a worker thread while the GUI thread builds the
// window, when the machine has a second core; each picture is decoded once and scaled once, to
// the size and pixel ratio it is shown at. What the window takes is the pixmap it would have made
// itself (SharpPictures::fitted, scaledToHeight); a picture not asked for, or that cannot be made
// off the GUI thread, is made there when taken.
class PicturePreparer
{
public:
    // Must be made on the GUI thread, which it asks how pixmaps keep their pixels.
    explicit PicturePreparer(qreal devicePixelRatio);
    // Waits for the picture the worker may be making; drops the rest.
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

    // The pictures, waited for when the worker is on them, made here when it has not begun them.
    QPixmap takeFitted(const QString &path, const QSize &box, qreal devicePixelRatio);
    QPixmap takeScaledToHeight(const QString &path, int height, qreal devicePixelRatio);
    // What QIcon(path) gives.
    QIcon takeIcon(const QString &path);

    // Whether pictures are made on a worker at all (false on one core).
    bool usesWorker() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::unique_ptr<QThreadPool> m_pool;
};
