#include "store/catalogueloader.h"

#include <utility>

CatalogueLoader::CatalogueLoader(const StorefrontSettings &settings, QObject *parent)
    : CatalogueLoader(settings, Clock(), parent)
{
}

CatalogueLoader::CatalogueLoader(const StorefrontSettings &settings, Clock clock, QObject *parent)
    : QObject(parent)
    , m_retry(settings.catalogueFirstPauseMs, settings.catalogueLongestPauseMs)
    , m_clock(std::move(clock))
{
    if (!m_clock) {
        m_elapsed.start();
        m_clock = [this] { return m_elapsed.elapsed(); };
    }
    // Named and parented so that a test can end the pause.
    m_timer.setObjectName(QStringLiteral("catalogueTimer"));
    m_timer.setParent(this);
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_retry.due(now()))
            start();
        sync();
    });
}

void CatalogueLoader::load()
{
    start();
    sync();
}

void CatalogueLoader::start()
{
    // Never a second load while one is out.
    const CatalogueRetry::Ticket load = m_retry.start(now());
    if (load != 0)
        emit productsWanted(load);
}

void CatalogueLoader::productsAnswered(const QList<Replies::Product> &products, CatalogueRetry::Ticket load)
{
    // Every entry answers the lookup of "CAD", whatever its "app_name" says; a real catalogue has one
    // or a few.
    for (const Replies::Product &product : products)
        emit versionsWanted(product, load);
    m_retry.productsAnswered(load, products.size(), now());
    sync();
}

void CatalogueLoader::versionsAnswered(const QList<VersionInfo> &versions, CatalogueRetry::Ticket load)
{
    m_versions += versions.size();
    m_retry.versionsAnswered(load, m_versions, now());
    // Before the first item: Qt 5.15 leaves a chooser with a placeholder on no item when one comes.
    sync();
    emit versionsArrived(versions);
}

void CatalogueLoader::failed(CatalogueRetry::Ticket load)
{
    m_retry.failed(load, now());
    sync();
}

void CatalogueLoader::sync()
{
    emit showPlaceholder(m_retry.shown());
    if (m_retry.waiting())
        m_timer.start(int(qMax<qint64>(0, m_retry.dueAt() - now())));
    else
        m_timer.stop();
}
