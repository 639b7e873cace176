#pragma once

#include "net/replies.h"
#include "net/storefrontsettings.h"
#include "store/catalogueretry.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>

// Loads the catalogue: feeds CatalogueRetry with the answers of the catalogue's calls and the time on
// its clock, says which calls go out, and asks again after a pause while the catalogue is missing. It
// sends nothing itself: the window sends each call it asks for with the load's ticket as the reply
// context, and hands back each outcome with the ticket its call carried.
class CatalogueLoader : public QObject
{
    Q_OBJECT

public:
    // Milliseconds on a steady clock.
    using Clock = std::function<qint64()>;

    // On a steady clock of its own.
    explicit CatalogueLoader(const StorefrontSettings &settings, QObject *parent = nullptr);
    // On the clock given, which a test drives.
    CatalogueLoader(const StorefrontSettings &settings, Clock clock, QObject *parent = nullptr);

    // A load goes out now, unless one is out or the catalogue is there: at start, and at the buy button
    // with an empty chooser.
    void load();
    // The product call answered: one version call per product, in list order.
    void productsAnswered(const QList<Replies::Product> &products, CatalogueRetry::Ticket load);
    // A version call answered; its versions join the catalogue whichever load they answer.
    void versionsAnswered(const QList<VersionInfo> &versions, CatalogueRetry::Ticket load);
    // A call of the catalogue failed.
    void failed(CatalogueRetry::Ticket load);

    CatalogueRetry::Shown shown() const { return m_retry.shown(); }

signals:
    // Send the product call ("/app/info/") of this load.
    void productsWanted(CatalogueRetry::Ticket load);
    // Send the version call ("/version/info/") of this product, for this load.
    void versionsWanted(const Replies::Product &product, CatalogueRetry::Ticket load);
    // What the empty chooser says now; said after every event, and before the versions that end it.
    void showPlaceholder(CatalogueRetry::Shown shown);
    // These versions join the catalogue at its end (none, when the answer listed none).
    void versionsArrived(const QList<VersionInfo> &versions);

private:
    void start();
    // Says what the chooser shows and sets the pause's timer to when the next load is due.
    void sync();
    qint64 now() const { return m_clock(); }

    CatalogueRetry m_retry;
    QElapsedTimer m_elapsed;
    Clock m_clock;
    // Ends the pause; it may come a little early, and then waits again for the rest.
    QTimer m_timer;
    // Versions received so far, by any load.
    int m_versions = 0;
};
