#include "shell/picturepreparer.h"

#include "shell/sharppictures.h"

#include <QGuiApplication>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

namespace {

bool useWorker()
{
#ifdef STOREFRONT_BENCH_PICTURES_ON_GUI_THREAD // a benchmark switch (bench/CMakeLists.txt)
    return false;
#endif
    // One core: a worker would only take turns with the GUI thread, which makes each picture itself.
    return QThread::idealThreadCount() > 1;
}

QString sizeKey(const char *kind, const QString &path, int width, int height = 0)
{
    return QStringLiteral("%1 %2x%3 ").arg(QLatin1String(kind)).arg(width).arg(height) + path;
}

} // namespace

PicturePreparer::PicturePreparer(qreal devicePixelRatio)
    : m_ratio(devicePixelRatio)
    , m_applicationRatio(qApp->devicePixelRatio())
    , m_formats(SharpPictures::pixmapFormats())
    , m_useWorker(useWorker())
{
    // A pool of its own, so that its thread ends with the preparer instead of idling into the exit.
    m_pool.setMaxThreadCount(1);
}

PicturePreparer::~PicturePreparer()
{
    m_pool.clear();
    m_pool.waitForDone();
}

template<typename Work> void PicturePreparer::start(const QString &key, Work work)
{
    // One thread, so the pictures are made in the order they were asked for. A picture being waited
    // for that the thread has not begun is made by the waiting thread (QFuture::waitForFinished).
    if (m_useWorker && !m_made.count(key))
        m_made.emplace(key, QtConcurrent::run(&m_pool, std::move(work)));
}

QImage PicturePreparer::take(const QString &key)
{
    const auto made = m_made.find(key);
    if (made == m_made.end())
        return QImage();
    const QImage image = made->second.result();
    m_made.erase(made);
    return image;
}

void PicturePreparer::fit(const QString &path, const QSize &box)
{
    start(sizeKey("fit", path, box.width(), box.height()), [path, box, ratio = m_ratio, formats = m_formats] {
        return SharpPictures::fittedImage(SharpPictures::decodeAsPixmap(path, ratio, formats), box, ratio);
    });
}

void PicturePreparer::decode(const QString &path)
{
    start(sizeKey("decode", path, 0), [path, ratio = m_ratio, formats = m_formats] {
        return SharpPictures::decodeAsPixmap(path, ratio, formats);
    });
}

void PicturePreparer::scaleToHeight(const QString &path, int height)
{
    // The decoded picture goes with the scaled one: the full-size one is gone once this is made.
    const auto decoded = m_made.find(sizeKey("decode", path, 0));
    if (decoded == m_made.end())
        return;
    start(sizeKey("height", path, height), [source = decoded->second, height, ratio = m_ratio] {
        return SharpPictures::scaledToHeightImage(source.result(), height, ratio);
    });
    m_made.erase(decoded);
}

void PicturePreparer::icon(const QString &path)
{
    for (const QString &file : {path, SharpPictures::iconTwinPath(path, m_applicationRatio)}) {
        if (!file.isEmpty())
            start(sizeKey("read", file, 0), [file] { return SharpPictures::readImage(file); });
    }
}

QIcon PicturePreparer::takeIcon(const QString &path)
{
    const QImage plain = take(sizeKey("read", path, 0));
    const QString twinFile = SharpPictures::iconTwinPath(path, m_applicationRatio);
    const QImage twin = twinFile.isEmpty() ? QImage() : take(sizeKey("read", twinFile, 0));
    if (plain.isNull() || twin.isNull() != twinFile.isEmpty())
        return QIcon(path);
    return SharpPictures::iconFromImages(plain, twin);
}

QPixmap PicturePreparer::takeFitted(const QString &path, const QSize &box, qreal devicePixelRatio)
{
    const QImage image = take(sizeKey("fit", path, box.width(), box.height()));
    if (image.isNull() || devicePixelRatio != m_ratio)
        return SharpPictures::fitted(path, box, devicePixelRatio);
    return SharpPictures::toPixmap(image, devicePixelRatio);
}

QPixmap PicturePreparer::takeScaledToHeight(const QString &path, int height, qreal devicePixelRatio)
{
    const QImage image = take(sizeKey("height", path, height));
    if (image.isNull() || devicePixelRatio != m_ratio)
        return SharpPictures::scaledToHeight(SharpPictures::load(path, devicePixelRatio), height,
                                             devicePixelRatio);
    return SharpPictures::toPixmap(image, devicePixelRatio);
}
