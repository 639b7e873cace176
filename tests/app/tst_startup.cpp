/*
 * Checks the program's start-up steps, first by calling the Startup functions in this process and
 * then by running the real executable. Temporary folders stand in for the desktop, so the tests
 * compare the link left on disk and the log lines written with exact expected values. The direct
 * tests take their lines from a LogCapture, while the process test collects them from the child's
 * standard error. That last test starts the program twice in one home folder, because the second
 * run has to find the shortcut of the first.
 */
#include "app/applicationfont.h"
#include "app/startup.h"
#include "logcapture.h"
#include "resources/picturebundle.h"
#include "shell/mainwindow.h"
#include "testserver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shortcutOnFreshDesktop();
    // Qt Test calls the _data function first, then runs existingFileIsLeftAlone once for each row
    // it added.
    void existingFileIsLeftAlone_data();
    void existingFileIsLeftAlone();
    void noDesktopLocation();
    void onlyTheFirstDesktopIsUsed();
    void listingFindsTheNameWithoutCase();
    void applicationFont();
    void windowIsPinnedAtItsSize();
    void processLogsItsStartInOrder();

private:
    QString shortcutIn(const QTemporaryDir &dir) const
    {
        return dir.path() + QLatin1Char('/') + Startup::shortcutFileName;
    }
};

void StartupTest::initTestCase()
{
    // Runs once before the first test, so the bundle is loaded by the time windowIsPinnedAtItsSize
    // builds a MainWindow.
    PictureBundle::load();
}

void StartupTest::shortcutOnFreshDesktop()
{
    QTemporaryDir desktop;
    QVERIFY(desktop.isValid());
    const QString appPath = QCoreApplication::applicationFilePath();

    LogCapture log;
    Startup::ensureDesktopShortcut({desktop.path()}, appPath);

    const QFileInfo shortcut(shortcutIn(desktop));
    QVERIFY(shortcut.isSymLink());
    QCOMPARE(shortcut.symLinkTarget(), appPath);
    // The whole list is compared, so a further line, such as the note that a shortcut is already
    // there, would fail here.
    QCOMPARE(log.lines(), QStringList {QStringLiteral("[INFO]AppPath: \"%1\"").arg(appPath)});
}

void StartupTest::existingFileIsLeftAlone_data()
{
    QTest::addColumn<bool>("plainFile");
    QTest::newRow("plain file of that name") << true;
    // The target is never created. QFile::exists follows links and reports false for such an
    // entry, although its name is taken.
    QTest::newRow("link to an executable that has moved") << false;
}

void StartupTest::existingFileIsLeftAlone()
{
    QFETCH(bool, plainFile);
    QTemporaryDir desktop;
    const QString path = shortcutIn(desktop);
    const QByteArray content("not a shortcut\r\n\x01\x02");
    if (plainFile) {
        // The QFile lives only in this block, so its destructor has flushed and closed the file
        // before ensureDesktopShortcut looks at the folder.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    } else {
        QVERIFY(QFile::link(desktop.path() + QStringLiteral("/old-place/storefront"), path));
    }

    LogCapture log;
    Startup::ensureDesktopShortcut({desktop.path()}, QCoreApplication::applicationFilePath());

    QCOMPARE(log.count(QStringLiteral("[INFO]快捷键图标已创建")), 1);
    if (plainFile) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
#ifndef Q_OS_WIN
        // Windows reports any file named *.lnk as a link, whatever it holds.
        QVERIFY(!QFileInfo(path).isSymLink());
#endif
    } else {
        QCOMPARE(QFileInfo(path).symLinkTarget(), desktop.path() + QStringLiteral("/old-place/storefront"));
    }
}

void StartupTest::noDesktopLocation()
{
    LogCapture log;
    // With no desktop in the list, not even the AppPath line may be logged.
    Startup::ensureDesktopShortcut({}, QCoreApplication::applicationFilePath());
    QVERIFY(log.lines().isEmpty());
}

void StartupTest::onlyTheFirstDesktopIsUsed()
{
    QTemporaryDir first;
    QTemporaryDir second;
    Startup::ensureDesktopShortcut({first.path(), second.path()}, QCoreApplication::applicationFilePath());
    QVERIFY(QFileInfo(shortcutIn(first)).isSymLink());
    QVERIFY(!QFileInfo::exists(shortcutIn(second)));
}

void StartupTest::listingFindsTheNameWithoutCase()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(!Startup::listsName(folder.path(), Startup::shortcutFileName));
    // A link whose target is gone is listed all the same.
    QVERIFY(QFile::link(folder.filePath(QStringLiteral("gone")),
                        folder.filePath(QStringLiteral("MORVANE plandrix.LNK"))));
    QVERIFY(Startup::listsName(folder.path(), Startup::shortcutFileName));
    // The whole name has to match: the same name without its extension is not found.
    QVERIFY(!Startup::listsName(folder.path(), QStringLiteral("Morvane Plandrix")));
    // The name is taken literally. As a wildcard, this one would match the link made above.
    QVERIFY(!Startup::listsName(folder.path(), QStringLiteral("*.lnk")));
    // A folder that does not exist counts as one that lists nothing.
    QVERIFY(!Startup::listsName(folder.filePath(QStringLiteral("missing")), Startup::shortcutFileName));
}

void StartupTest::applicationFont()
{
    Startup::applyApplicationFont();
    const QFont font = QApplication::font();
    // QFont::family() returns the family asked for, not the one the system found, so this holds on
    // machines without that font.
    QCOMPARE(font.family(), QStringLiteral("Microsoft YaHei"));
    QCOMPARE(font.pointSize(), 8);
    QVERIFY(!font.italic());
    QCOMPARE(font.weight(), int(QFont::Normal));
}

void StartupTest::windowIsPinnedAtItsSize()
{
    TestServer server; // keeps the catalogue request local
    StorefrontSettings settings = StorefrontSettings::builtIn();
    settings.baseUrl = server.baseUrl();
    MainWindow window(nullptr, settings);
    Startup::showMainWindow(window);
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.size(), QSize(1000, 650));
    // Equal minimum and maximum sizes are what stop the user from resizing the window.
    QCOMPARE(window.minimumSize(), QSize(1000, 650));
    QCOMPARE(window.maximumSize(), QSize(1000, 650));
    QCOMPARE(window.windowTitle(), QStringLiteral("CAD"));
}

// The real executable, with a desktop of its own: the lines it writes, the shortcut it leaves,
// and on a second start the note that the shortcut is there.
void StartupTest::processLogsItsStartInOrder()
{
#ifdef Q_OS_WIN
    QSKIP("a Windows GUI program's debug output reaches no pipe; tst_logfile reads these lines from its log "
          "file");
#endif
    QTemporaryDir home;
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Desktop")));
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("config")));
    // Links in the path are resolved because it is compared with the path the process reports for
    // itself.
    const QString exe = QFileInfo(QStringLiteral(STOREFRONT_EXE)).canonicalFilePath();

    auto startOnce = [&]() -> QStringList {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        // Qt looks for user-dirs.dirs in this folder. As it is empty, the desktop falls back to
        // Desktop under HOME, whatever the user running the tests has configured.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A pattern or rule inherited from the caller could reshape or silence the lines compared
        // below.
        env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        process.setProcessEnvironment(env);
        process.start(exe, QStringList());
        if (!process.waitForStarted(10000))
            return {};
        // waitForReadyRead watches only the current read channel, so without this line output on
        // standard error would not wake the loop below.
        process.setReadChannel(QProcess::StandardError);
        QByteArray output;
        // The window is up once the styling has logged the group box position.
        QElapsedTimer clock;
        clock.start();
        while (!output.contains("widthy:::") && clock.elapsed() < 20000) {
            process.waitForReadyRead(500);
            output += process.readAllStandardError();
        }
        // The open window would keep the process running, so it is ended here. What was still in
        // the pipe is read after the wait.
        process.kill();
        process.waitForFinished(10000);
        output += process.readAllStandardError();
        QStringList lines;
        // Keep the program's own lines; the platform may add warnings of its own.
        for (const QString &line : QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (line.startsWith(QLatin1Char('[')) || line.startsWith(QStringLiteral("width")))
                lines.append(line);
        }
        return lines;
    };

    const QStringList first = startOnce();
    const QStringList expectedStart = {
        QStringLiteral("[DEBUG]程序启动"),
        QStringLiteral("[INFO]AppPath: \"%1\"").arg(exe),
        QStringLiteral("[DEBUG]加载主页面开始"),
    };
    // Three start lines plus widthx and widthy make five. The size comes first because at() must
    // not be given an index past the end.
    QVERIFY2(first.size() >= 5, qPrintable(first.join(QLatin1Char('\n'))));
    QCOMPARE(first.mid(0, 3), expectedStart);
    QVERIFY(first.at(3).startsWith(QStringLiteral("widthx::: ")));
    QVERIFY(first.at(4).startsWith(QStringLiteral("widthy::: ")));
    QCOMPARE(first.filter(QStringLiteral("widthx:::")).size(), 1);
    QCOMPARE(QFileInfo(home.path() + QStringLiteral("/Desktop/") + Startup::shortcutFileName).symLinkTarget(),
             exe);

    const QStringList second = startOnce();
    QVERIFY(second.size() >= 4);
    // The extra note takes index 2 and moves the page loading line from there to index 3.
    QCOMPARE(second.at(2), QStringLiteral("[INFO]快捷键图标已创建"));
    QCOMPARE(second.at(3), QStringLiteral("[DEBUG]加载主页面开始"));
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
