/*
 * Reads a whole file from the folder compiled in as STOREFRONT_TEST_DATA_DIR. qFatal ends the
 * process on an unreadable or empty file, so callers need not check the result.
 */
#include "testdata.h"

#include <QDir>
#include <QFile>

#ifndef STOREFRONT_TEST_DATA_DIR
#error "STOREFRONT_TEST_DATA_DIR must name the folder of the test files"
#endif

QByteArray testData(const QString &name)
{
    const QString path = QDir(QStringLiteral(STOREFRONT_TEST_DATA_DIR)).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("Test data %s cannot be read: %s", qPrintable(QDir::toNativeSeparators(path)),
               qPrintable(file.errorString()));
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        qFatal("Test data %s is empty", qPrintable(QDir::toNativeSeparators(path)));
    return bytes;
}
