#pragma once

#include <QStringList>
#include <QtTest>

// Links as the service might send them, and whether the program hands each to the browser. The
// one table of the link policy: the policy itself, the order window's download button and the
// download from a looked-up order all run it.
namespace LinkCases {

// Every scheme in the table, so that a UrlRecorder catches whatever slips through ("c" is how a
// Windows path reads as a URL).
inline QStringList schemes()
{
    return {QStringLiteral("http"),       QStringLiteral("https"), QStringLiteral("file"),
            QStringLiteral("ftp"),        QStringLiteral("smb"),   QStringLiteral("ms-settings"),
            QStringLiteral("javascript"), QStringLiteral("calc"),  QStringLiteral("c")};
}

// Adds the columns "link" (QString) and "opened" (bool), and a row per case.
inline void addRows()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opened");

    QTest::newRow("https") << "https://example.com/pro.zip" << true;
    QTest::newRow("http") << "http://127.0.0.1:8000/pro.zip" << true;
    QTest::newRow("http with port and query") << "http://127.0.0.1:8000/download?id=7" << true;
    QTest::newRow("https, named host") << "https://downloads.test/plandrix.zip" << true;
    QTest::newRow("http, named host") << "http://downloads.test/plandrix.zip" << true;
    QTest::newRow("upper-case scheme") << "HTTPS://EXAMPLE.COM/a" << true;
    QTest::newRow("mixed-case scheme") << "Http://example.com" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("file, a program") << "file:///usr/bin/xterm" << false;
    QTest::newRow("file on a host") << "file://server/share/setup.exe" << false;
    QTest::newRow("network share") << "smb://server/share/setup.exe" << false;
    QTest::newRow("windows path") << "C:\\Windows\\System32\\calc.exe" << false;
    QTest::newRow("custom scheme") << "ms-settings:privacy" << false;
    QTest::newRow("custom scheme, nothing after it") << "calc:" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("ftp") << "ftp://example.com/pro.zip" << false;
    QTest::newRow("no host") << "https:///pro.zip" << false;
    QTest::newRow("scheme only") << "https:" << false;
    QTest::newRow("no scheme") << "example.com/pro.zip" << false;
    QTest::newRow("absolute path") << "/tmp/setup.sh" << false;
    QTest::newRow("scheme-relative") << "//example.com/pro.zip" << false;
    QTest::newRow("empty") << "" << false;
}

} // namespace LinkCases
