#pragma once

#include <QString>

// Every setting of the storefront in one value: where the client talks to and every time the
// program keeps. The program reads it once, at start (builtIn()), and hands it to the client, the
// purchase driver and the window; tests and tools point it at a local server, and scale its times.
struct StorefrontSettings
{
    QString baseUrl; // "SCHEME://HOST:8000/api/soft", no trailing slash
    QString paymentEventUrl; // full URL of the payment notice
    QString customerServiceUrl; // chat page opened from the main window
    QString orderCustomerServiceUrl; // chat page opened from the order table

    // The seller's two times come from the build (builtIn()); 0 is none, which only the client takes.
    // Longest time a request may go without data moving, and so the overlay and one question.
    int transferTimeoutMs = 0;
    // Longest time one whole request may take.
    int requestDeadlineMs = 0;

    // How often the held order is asked about.
    int pollIntervalMs = 2000;
    // An order replaced by a new purchase is still asked about this long: codes stay valid for hours.
    int replacedWatchMs = 30 * 60 * 1000;
    // How often one replaced order is asked about.
    int replacedAskIntervalMs = 10000;
    // Replaced orders watched at once; the longest replaced goes first.
    int maxReplaced = 16;
    // A catalogue that did not come is asked for again after this pause, doubled each time up to the
    // longest.
    int catalogueFirstPauseMs = 2000;
    int catalogueLongestPauseMs = 60000;
    // How long a failed order or search says so.
    int failureNoticeMs = 4000;

    // All the times scaled together, for a test: the same orderings hold in a fraction of the time.
    StorefrontSettings scaled(double factor) const;

    // As built.
    static StorefrontSettings builtIn();
    // "http" or "https", as built.
    static QString builtInScheme();
    // The storefront service at scheme://host:port; the built-in scheme unless given.
    static QString baseUrlFor(const QString &host, int port = 8000, const QString &scheme = builtInScheme());
    // The payment notice when no URL of its own is set: scheme://host:9901/hc.
    static QString paymentEventUrlFor(const QString &host, const QString &scheme = builtInScheme());
};
