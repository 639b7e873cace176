#pragma once

#include <QByteArray>
#include <QString>

// Request data made safe for the one-line-per-request log: a peer must not be able to start a line of its
// own or shift the fields.
namespace LogText {

// Bytes outside printable ASCII, the space and "%" itself as %XX, so the logged path reads like the
// path that was sent and nothing in it ends the line.
QString path(const QByteArray &bytes);
// Between double quotes, with backslash escapes for quotes, backslashes and control characters.
QString quoted(const QString &text);

} // namespace LogText
