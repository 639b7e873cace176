#pragma once

#include <QByteArray>
#include <QString>

// The bytes of a file kept in tests/data. Ends the test run when the file is missing or empty: a test
// that did not get its fixture must not pass.
QByteArray testData(const QString &name);
