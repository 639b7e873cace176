#include "shell/picturepreparer.h"

#include "shell/sharppictures.h"

#include <QGuiApplication>
#include <QImage>
#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <map>

namespace {

QString fitKey(const QString &path, const QSize &box)
{
    return QStringLiteral("fit %1x%2 ").arg(box.width()).arg(box.height()) + path;
}

QString decodeKey(const QString &path)
{
    return QStringLiteral("decode ") + path;
}

QString readKey(const QString &path)
{
    return QStringLiteral("read ") + path;
}

QString heightKey(const QString &path, int height)
{
    return QStringLiteral("height %1 ").arg(height) + path;
}

} // namespace

struct PicturePreparer::State
{
    enum class Stage { Waiting, Working, Done };
    struct Job
    {
        std::function<QImage(bool *faithful)> work;
        Stage stage = Stage::Waiting;
        QImage image;
        bool faithful = true;
    };

    qreal ratio = 1;
    qreal applicationRatio = 1; // QIcon picks its twin by the application's ratio
    SharpPictures::PixmapFormats formats;
    bool useWorker = false;
    QThreadPool *pool = nullptr;

    QMutex mutex;
    QWaitCondition changed;
    std::map<QString, Job> jobs;
    std::deque<QString> queue; // jobs in the order they were asked for
    bool workerRunning = false;
    bool closing = false;

    // Runs the job now unless someone else has; waits when someone is on it. Returns its image,
    // which stays for no one else. Called without the mutex held.
    QImage take(const QString &key, bool *faithful, bool *found)
    {
        QMutexLocker lock(&mutex);
        auto job = jobs.find(key);
        *found = job != jobs.end();
        if (!*found)
            return QImage();
        if (job->second.stage == Stage::Waiting)
            runLocked(job->second, lock);
        while (job->second.stage != Stage::Done)
            changed.wait(&mutex);
        *faithful = job->second.faithful;
        QImage image = std::move(job->second.image);
        jobs.erase(job);
        return image;
    }

    // Called with the mutex held; releases it while the job runs.
    void runLocked(Job &job, QMutexLocker &lock)
    {
        job.stage = Stage::Working;
        const auto work = job.work;
        lock.unlock();
        bool faithful = true;
        QImage image = work(&faithful);
        lock.relock();
        job.image = std::move(image);
        job.faithful = faithful;
        job.stage = Stage::Done;
        changed.wakeAll();
    }

    void workerLoop()
    {
        QMutexLocker lock(&mutex);
        while (!closing && !queue.empty()) {
            const QString key = queue.front();
            queue.pop_front();
            auto job = jobs.find(key);
            if (job != jobs.end() && job->second.stage == Stage::Waiting)
                runLocked(job->second, lock);
        }
        workerRunning = false;
        changed.wakeAll();
    }

    void add(const QString &key, std::function<QImage(bool *faithful)> work,
             const std::shared_ptr<State> &self)
    {
        QMutexLocker lock(&mutex);
        if (jobs.count(key))
            return;
        jobs[key].work = std::move(work);
        if (!useWorker)
            return;
        queue.push_back(key);
        if (!workerRunning) {
            workerRunning = true;
            pool->start([self] { self->workerLoop(); });
        }
    }
};

PicturePreparer::PicturePreparer(qreal devicePixelRatio)
    : m_state(std::make_shared<State>())
    , m_pool(std::make_unique<QThreadPool>())
{
    m_state->ratio = devicePixelRatio;
    m_state->applicationRatio = qApp->devicePixelRatio();
    m_state->formats = SharpPictures::pixmapFormats();
    // One core: the worker would only take turns with the GUI thread, so the GUI thread makes each
    // picture when it needs it.
    m_state->useWorker = QThread::idealThreadCount() > 1;
#ifdef STOREFRONT_BENCH_PICTURES_ON_GUI_THREAD // a benchmark switch (bench/CMakeLists.txt)
    m_state->useWorker = false;
#endif
    // A pool of its own, not the global one, so that its thread is joined with the preparer instead
    // of idling on into the program's exit.
    m_pool->setMaxThreadCount(1);
    m_state->pool = m_pool.get();
}

PicturePreparer::~PicturePreparer()
{
    QMutexLocker lock(&m_state->mutex);
    m_state->closing = true;
    while (m_state->workerRunning)
        m_state->changed.wait(&m_state->mutex);
}

bool PicturePreparer::usesWorker() const
{
    return m_state->useWorker;
}

void PicturePreparer::fit(const QString &path, const QSize &box)
{
    const qreal ratio = m_state->ratio;
    const SharpPictures::PixmapFormats formats = m_state->formats;
    m_state->add(
        fitKey(path, box),
        [path, box, ratio, formats](bool *faithful) {
            return SharpPictures::fittedImage(SharpPictures::decodeAsPixmap(path, ratio, formats, faithful),
                                              box, ratio);
        },
        m_state);
}

void PicturePreparer::decode(const QString &path)
{
    const qreal ratio = m_state->ratio;
    const SharpPictures::PixmapFormats formats = m_state->formats;
    m_state->add(
        decodeKey(path),
        [path, ratio, formats](bool *faithful) {
            return SharpPictures::decodeAsPixmap(path, ratio, formats, faithful);
        },
        m_state);
}

void PicturePreparer::scaleToHeight(const QString &path, int height)
{
    const qreal ratio = m_state->ratio;
    State *state = m_state.get();
    m_state->add(
        heightKey(path, height),
        [state, path, height, ratio](bool *faithful) {
            // Takes the decoded picture, so that the full-size one is gone once this is made.
            bool found = false;
            const QImage source = state->take(decodeKey(path), faithful, &found);
            if (!found)
                *faithful = false;
            return SharpPictures::scaledToHeightImage(source, height, ratio);
        },
        m_state);
}

void PicturePreparer::icon(const QString &path)
{
    for (const QString &file : {path, SharpPictures::iconTwinPath(path, m_state->applicationRatio)}) {
        if (!file.isEmpty())
            m_state->add(
                readKey(file), [file](bool *) { return SharpPictures::readImage(file); }, m_state);
    }
}

QIcon PicturePreparer::takeIcon(const QString &path)
{
    const QString twinFile = SharpPictures::iconTwinPath(path, m_state->applicationRatio);
    bool faithful = true;
    bool found = false;
    const QImage plain = m_state->take(readKey(path), &faithful, &found);
    if (!found || plain.isNull())
        return QIcon(path);
    QImage twin;
    if (!twinFile.isEmpty()) {
        twin = m_state->take(readKey(twinFile), &faithful, &found);
        if (!found || twin.isNull())
            return QIcon(path);
    }
    return SharpPictures::iconFromImages(plain, twin);
}

QPixmap PicturePreparer::takeFitted(const QString &path, const QSize &box, qreal devicePixelRatio)
{
    bool faithful = false;
    bool found = false;
    const QImage image = m_state->take(fitKey(path, box), &faithful, &found);
    if (!found || !faithful || devicePixelRatio != m_state->ratio)
        return SharpPictures::fitted(path, box, devicePixelRatio);
    return SharpPictures::toPixmap(image, devicePixelRatio);
}

QPixmap PicturePreparer::takeScaledToHeight(const QString &path, int height, qreal devicePixelRatio)
{
    bool faithful = false;
    bool found = false;
    const QImage image = m_state->take(heightKey(path, height), &faithful, &found);
    if (!found || !faithful || devicePixelRatio != m_state->ratio)
        return SharpPictures::scaledToHeight(SharpPictures::load(path, devicePixelRatio), height,
                                             devicePixelRatio);
    return SharpPictures::toPixmap(image, devicePixelRatio);
}
