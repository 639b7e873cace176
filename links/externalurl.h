#pragma once

#include <QString>

// Links that come from the service are opened by the desktop, which would also run
// whatever handles "file:" or a custom scheme; only web pages are handed over.
bool isWebUrl(const QString &text);
// Opens the link in the browser when it is http or https; otherwise writes a
// "[WARNING]" line and opens nothing. Returns whether it was handed over.
bool openServiceUrl(const QString &text);
