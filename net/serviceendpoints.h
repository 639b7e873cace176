#pragma once

#include <QString>

// Where the client talks to. The built-in values come from the build settings;
// tests and tools point a window at a local server instead.
struct ServiceEndpoints
{
    QString baseUrl; // "SCHEME://HOST:8000/api/soft", no trailing slash
    QString paymentEventUrl; // full URL of the payment notice
    QString customerServiceUrl; // chat page opened from the main window
    QString orderCustomerServiceUrl; // chat page opened from the order table
    int transferTimeoutMs = 0; // longest time one request may go without data moving
    int requestDeadlineMs = 0; // longest time one whole request may take

    static ServiceEndpoints builtIn();
    // "http" or "https", as built.
    static QString builtInScheme();
    // The storefront service at scheme://host:port; the built-in scheme unless given.
    static QString baseUrlFor(const QString &host, int port = 8000, const QString &scheme = builtInScheme());
    // The payment notice when no URL of its own is set: scheme://host:9901/hc.
    static QString paymentEventUrlFor(const QString &host, const QString &scheme = builtInScheme());
};
