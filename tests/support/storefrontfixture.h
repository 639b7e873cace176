#pragma once

#include "net/storefrontsettings.h"
#include "patience.h"
#include "shell/mainwindow.h"
#include "store/placedorder.h"
#include "testserver.h"
#include "testtimes.h"

#include <QApplication>
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class detailform;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The storefront window against a TestServer: settings, canned replies and widget look-ups.
class StorefrontFixture
{
    std::unique_ptr<TestServer> m_server; // before `server`, which refers to it

public:
    static inline const QString api = QStringLiteral("/api/soft");

    StorefrontFixture();
    // The service over HTTPS with this certificate; the payment notice goes there too.
    StorefrontFixture(const QString &certFile, const QString &keyFile);
    ~StorefrontFixture();

    // {"code": 20000, "msg": "ok", "data": data}
    static QByteArray envelope(const QJsonObject &data);
    static QByteArray failure(const QString &message, int code = 50000);
    static QJsonObject version(int id, const QString &name, const QString &price, const QString &discount,
                               const QString &downloadLink
                               = QStringLiteral("https://downloads.example/plandrix"));

    // The catalogue: one product (id 1) with these versions.
    void serveCatalogue(const QJsonArray &versions);
    // Builds the window (the catalogue request goes out now) without showing it.
    MainWindow *create();
    // Builds and shows the window, and waits until the chooser holds `versions` entries;
    // fails the test when it does not get there.
    MainWindow *open(int versions = 0, int timeoutMs = patienceMs);
    void destroyWindow();

    // Full path of an API call on the server, e.g. path("/order/wxchat_url/").
    static QString path(const QString &call) { return api + call; }

    template<typename T> T *child(const QString &name) const { return window->findChild<T *>(name); }
    QComboBox *chooser() const;
    QLineEdit *phoneField() const;
    QPushButton *buyButton() const;
    QGroupBox *homeView() const;
    QGroupBox *paymentView() const;
    // The order lookup window, if the storefront has made one.
    detailform *lookupWindow() const;
    QTableWidget *orderTable() const;
    // The status column of the lookup table, top to bottom; empty without a lookup window.
    QStringList orderStatuses() const;

    // Runs `answer` on the next modal box that opens, from the box's own event loop. The test fails
    // when none opens within the time, or the fixture goes first; quiet: no box is fine (for checks
    // that none appears).
    void whenModalOpens(std::function<void(QWidget *)> answer, int timeoutMs = 5000, bool quiet = false);

    // What the window did, from its own signals and its client's, since it was built.
    struct Observed
    {
        QList<PlacedOrder> ordersRequested;
        QStringList paymentsConfirmed;
        QStringList repliesHandled; // tags, answered or failed
        QStringList failures; // tags of failed calls
        int handled(const QString &call) const { return repliesHandled.count(call); }
    };
    Observed observed;

    // Requests for this call (a path such as "/app/info/") the window has sent and not yet seen end.
    int requestsOut(const QString &call) const;
    // ... for the catalogue's two calls together.
    int catalogueRequestsOut() const;

    // Calls a private slot of the window by name, as a signal would; fails the test when there is none.
    void invoke(const char *slot);
    // Hands a reply to the window's reply slot directly. It answers no request of the window, so
    // only replies that need none (catalogue, order list, unknown tags) act.
    void deliver(const QByteArray &body, const QString &tag);

    TestServer &server;
    // The window's settings: the server's addresses, and times already scaled (testtimes.h), a 5 s
    // transfer timeout and no request deadline as the program would see them. withTransferTimeout()
    // sets the one most tests change.
    StorefrontSettings settings;
    void withTransferTimeout(int ms) { settings.transferTimeoutMs = TestTimes::scaled(ms); }
    std::unique_ptr<MainWindow> window;

private:
    QObject m_watchers; // parent of the modal-box watchers
    int m_unansweredWatchers = 0; // watchers that must still see a box
};
