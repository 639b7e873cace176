/*
 * Parses the manifest at STOREFRONT_MANIFEST_PATH and checks the values it declares. readManifest
 * makes one pass over the XML and gathers what it meets into a Findings, without judging any of
 * it. The test slot first makes sure that the reader ended without an error, and only then
 * compares the findings with the expected values.
 */
#include <QFile>
#include <QXmlStreamReader>
#include <QtTest>

// A malformed manifest stops Windows from starting the program at all ("side-by-side configuration
// is incorrect"), and nothing on this build host would notice; so it is read here as the loader would.
class WindowsManifestTest : public QObject
{
    Q_OBJECT

private slots:
    void manifestIsWellFormedAndAsksForTheRightThings();
};

namespace {

const QString kAsmV1 = QStringLiteral("urn:schemas-microsoft-com:asm.v1");
const QString kAsmV3 = QStringLiteral("urn:schemas-microsoft-com:asm.v3");

// Elements that must occur exactly once carry a counter beside their attributes: the attributes
// keep just the last match, so a duplicate shows only in the count.
struct Findings
{
    bool rootIsAssembly = false;
    QString manifestVersion;
    QString ownVersion;
    QXmlStreamAttributes executionLevel;
    int executionLevels = 0;
    QXmlStreamAttributes commonControls;
    int commonControlsDependencies = 0;
};

// Stops at the first XML error, because atEnd() then turns true, and returns what was gathered so
// far; the caller must check xml.hasError() before relying on it.
Findings readManifest(QXmlStreamReader &xml)
{
    Findings found;
    QStringList path;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString name = xml.name().toString();
            // An empty path means this is the root element. name() leaves out any prefix, so the
            // namespace has to be compared separately.
            if (path.isEmpty()) {
                found.rootIsAssembly = name == QLatin1String("assembly") && xml.namespaceUri() == kAsmV1;
                found.manifestVersion = xml.attributes().value(QStringLiteral("manifestVersion")).toString();
            }
            // path holds the names of the open elements, so an element counts only at its exact
            // place: an assemblyIdentity directly under the root gives
            // "assembly/assemblyIdentity", while one inside a dependency gives
            // "assembly/dependency/dependentAssembly/assemblyIdentity".
            path.append(name);
            const QString where = path.join(QLatin1Char('/'));
            if (where == QLatin1String("assembly/assemblyIdentity"))
                found.ownVersion = xml.attributes().value(QStringLiteral("version")).toString();
            if (where
                    == QLatin1String(
                        "assembly/trustInfo/security/requestedPrivileges/requestedExecutionLevel")
                && xml.namespaceUri() == kAsmV3) {
                found.executionLevel = xml.attributes();
                ++found.executionLevels;
            }
            if (where == QLatin1String("assembly/dependency/dependentAssembly/assemblyIdentity")
                && xml.attributes().value(QStringLiteral("name"))
                    == QLatin1String("Microsoft.Windows.Common-Controls")) {
                found.commonControls = xml.attributes();
                ++found.commonControlsDependencies;
            }
        } else if (xml.isEndElement()) {
            // The reader reports an end only for an element it has opened, self-closing ones
            // included, so path is never empty here.
            path.removeLast();
        }
    }
    return found;
}

} // namespace

void WindowsManifestTest::manifestIsWellFormedAndAsksForTheRightThings()
{
    QFile file(QStringLiteral(STOREFRONT_MANIFEST_PATH));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    QXmlStreamReader xml(&file);
    const Findings found = readManifest(xml);
    QVERIFY2(!xml.hasError(),
             qPrintable(QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString())));

    QVERIFY(found.rootIsAssembly);
    QCOMPARE(found.manifestVersion, QStringLiteral("1.0"));
    // Written by configure_file from the version of project().
    QCOMPARE(found.ownVersion, QStringLiteral(STOREFRONT_VERSION_QUAD));

    QCOMPARE(found.executionLevels, 1);
    QCOMPARE(found.executionLevel.value(QStringLiteral("level")).toString(), QStringLiteral("asInvoker"));
    QCOMPARE(found.executionLevel.value(QStringLiteral("uiAccess")).toString(), QStringLiteral("false"));

    QCOMPARE(found.commonControlsDependencies, 1);
    const QXmlStreamAttributes &cc = found.commonControls;
    QCOMPARE(cc.value(QStringLiteral("type")).toString(), QStringLiteral("win32"));
    QCOMPARE(cc.value(QStringLiteral("version")).toString(), QStringLiteral("6.0.0.0"));
    QCOMPARE(cc.value(QStringLiteral("processorArchitecture")).toString(), QStringLiteral("*"));
    QCOMPARE(cc.value(QStringLiteral("publicKeyToken")).toString(), QStringLiteral("6595b64144ccf1df"));
    QCOMPARE(cc.value(QStringLiteral("language")).toString(), QStringLiteral("*"));
}

QTEST_MAIN(WindowsManifestTest)
#include "tst_windowsmanifest.moc"
