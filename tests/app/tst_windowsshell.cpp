#include "app/startup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// On Windows the desktop shortcut must be a real shell link, which the shell follows to the program.
class WindowsShellTest : public QObject
{
    Q_OBJECT

private slots:
    void shortcutIsAShellLinkToTheProgram();
};

void WindowsShellTest::shortcutIsAShellLinkToTheProgram()
{
    QTemporaryDir desktop;
    QVERIFY(desktop.isValid());
    const QString appPath = QCoreApplication::applicationFilePath();
    const QString shortcut = desktop.path() + QLatin1Char('/') + Startup::shortcutFileName;

    Startup::ensureDesktopShortcut({desktop.path()}, appPath);

    QFile file(shortcut);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(shortcut));
    const QByteArray content = file.readAll();
    // Header size 0x4C, then the shell-link class id 00021401-0000-0000-C000-000000000046 as stored.
    QCOMPARE(content.left(4).toHex(), QByteArray("4c000000"));
    QCOMPARE(content.mid(4, 16).toHex(), QByteArray("0114020000000000c000000000000046"));

    // The target's full path is in the link, in the 8-bit or the UTF-16 form.
    const QString nativeTarget = QDir::toNativeSeparators(appPath).toLower();
    const QByteArray lowered = content.toLower();
    const QByteArray utf16(reinterpret_cast<const char *>(nativeTarget.utf16()), nativeTarget.size() * 2);
    QVERIFY2(lowered.contains(nativeTarget.toLocal8Bit()) || lowered.contains(utf16),
             qPrintable(nativeTarget));

    // Resolved through the shell, as Explorer does.
    const QFileInfo link(shortcut);
    QVERIFY(link.isSymLink());
    QCOMPARE(QDir::fromNativeSeparators(link.symLinkTarget()).toLower(), appPath.toLower());
}

QTEST_MAIN(WindowsShellTest)
#include "tst_windowsshell.moc"
