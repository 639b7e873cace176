#pragma once

#include <QString>

// Where the client talks to. The built-in values come from the build settings;
// tests and tools point a window at a local server instead.
struct ServiceEndpoints
{
    QString baseUrl; // "http://HOST:8000/api/soft", no trailing slash
    QString paymentEventUrl; // full URL of the payment notice
    QString customerServiceUrl; // chat page opened from the main window
    QString orderCustomerServiceUrl; // chat page opened from the order table
    int transferTimeoutMs = 0; // longest time one request may take

    static ServiceEndpoints builtIn();
    // The storefront service at scheme://host:port, with everything else built in.
    static QString baseUrlFor(const QString &host, int port = 8000);
};
