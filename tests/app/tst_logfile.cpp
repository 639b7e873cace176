#include "app/logfile.h"
#include "app/startup.h"
#include "logcapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class LogFileTest : public QObject
{
    Q_OBJECT

private slots:
    void defaultPlace();
    void linesReachTheFileAndTheConsole();
    void capAndRotation_data();
    void capAndRotation();
    void earlierFile_data();
    void earlierFile();
    void unwritableFolderLosesNoConsoleLine();
    void programLogsItsStartToTheFile();
};

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QStringList linesOf(const QString &path)
{
    return QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Line number n, padded with dots so that it takes `length` bytes (at least 6) with its line break.
QString numberedLine(int n, int length)
{
    return QStringLiteral("%1").arg(n, 5, 10, QLatin1Char('0')).leftJustified(length - 1, QLatin1Char('.'));
}

} // namespace

void LogFileTest::defaultPlace()
{
    QCOMPARE(LogFile::defaultCap, qint64(1024 * 1024));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QVERIFY(!folder.isEmpty());
    QCOMPARE(LogFile::defaultPath(), folder + QStringLiteral("/storefront.log"));
    QCOMPARE(LogFile::previousPathFor(LogFile::defaultPath()),
             folder + QStringLiteral("/storefront.old.log"));
}

// The file gets the lines as the console does, in a folder that does not exist yet; the console keeps
// getting them; once the file is gone, lines no longer reach it.
void LogFileTest::linesReachTheFileAndTheConsole()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("AppData/Local/storefront/storefront.log"));
    const QStringList expected = {
        QStringLiteral("[DEBUG]程序启动"),
        QStringLiteral("[INFO]AppPath: \"C:/Program Files/Morvane/storefront.exe\""),
        QStringLiteral("[INFO]快捷键图标已创建"),
        QStringLiteral("[ERROR] 1 true 2.5"),
    };

    LogCapture console;
    {
        LogFile log(path);
        log.install();
        qDebug() << "[DEBUG]程序启动";
        qDebug() << "[INFO]AppPath:" << QStringLiteral("C:/Program Files/Morvane/storefront.exe");
        qDebug() << "[INFO]快捷键图标已创建";
        qDebug() << "[ERROR]" << 1 << true << 2.5;
    }
    qDebug() << "[DEBUG]after the log file is gone";

    QCOMPARE(linesOf(path), expected);
    QVERIFY(readAll(path).endsWith('\n'));
    QCOMPARE(console.lines(), expected + QStringList {QStringLiteral("[DEBUG]after the log file is gone")});
    QVERIFY(!QFileInfo::exists(LogFile::previousPathFor(path)));
}

void LogFileTest::capAndRotation_data()
{
    QTest::addColumn<int>("cap");
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<int>("lines");
    // First line number in each file; 0: no such file.
    QTest::addColumn<int>("currentFirst");
    QTest::addColumn<int>("previousFirst");

    QTest::newRow("below the cap") << 100 << 10 << 9 << 1 << 0;
    QTest::newRow("exactly the cap") << 100 << 10 << 10 << 1 << 0;
    QTest::newRow("one line over") << 100 << 10 << 11 << 11 << 1;
    QTest::newRow("many rotations, one older file") << 100 << 10 << 57 << 51 << 41;
    QTest::newRow("lines that do not divide the cap") << 100 << 30 << 7 << 7 << 4;
    QTest::newRow("lines longer than the cap") << 100 << 150 << 3 << 3 << 2;
    QTest::newRow("the real cap of 1 MiB") << int(LogFile::defaultCap) << 1000 << 2100 << 2097 << 1049;
}

void LogFileTest::capAndRotation()
{
    QFETCH(int, cap);
    QFETCH(int, lineLength);
    QFETCH(int, lines);
    QFETCH(int, currentFirst);
    QFETCH(int, previousFirst);

    QTemporaryDir dir;
    const QString path = dir.filePath(LogFile::fileName);
    {
        LogFile log(path, cap);
        for (int n = 1; n <= lines; ++n)
            QVERIFY2(log.append(numberedLine(n, lineLength)), qPrintable(QString::number(n)));
    }

    QStringList expectedCurrent;
    for (int n = currentFirst; n <= lines; ++n)
        expectedCurrent.append(numberedLine(n, lineLength));
    QCOMPARE(linesOf(path), expectedCurrent);
    QVERIFY(QFileInfo(path).size() <= qMax(cap, lineLength));

    const QString previous = LogFile::previousPathFor(path);
    if (previousFirst == 0) {
        QVERIFY(!QFileInfo::exists(previous));
    } else {
        QStringList expectedPrevious;
        for (int n = previousFirst; n < currentFirst; ++n)
            expectedPrevious.append(numberedLine(n, lineLength));
        QCOMPARE(linesOf(previous), expectedPrevious);
        QVERIFY(QFileInfo(previous).size() <= qMax(cap, lineLength));
    }
    // Nothing else is kept.
    const int expectedFiles = previousFirst == 0 ? 1 : 2;
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), expectedFiles);
}

void LogFileTest::earlierFile_data()
{
    QTest::addColumn<QByteArray>("earlier");
    QTest::addColumn<QByteArray>("earlierPrevious");
    QTest::addColumn<int>("cap");
    QTest::addColumn<QByteArray>("expectedCurrent");
    QTest::addColumn<QByteArray>("expectedPrevious");

    QTest::newRow("a previous run's file is continued")
        << QByteArray("[DEBUG]run 1\n") << QByteArray() << 100 << QByteArray("[DEBUG]run 1\n[DEBUG]run 2\n")
        << QByteArray();
    QTest::newRow("a full file becomes the older one, replacing it")
        << QByteArray(95, 'x') + '\n'
        << QByteArray("oldest\n") << 100 << QByteArray("[DEBUG]run 2\n") << QByteArray(95, 'x') + '\n';
    QTest::newRow("a file over a lower cap is rotated at the first line") << QByteArray(300, 'y')
            + '\n' << QByteArray() << 100 << QByteArray("[DEBUG]run 2\n") << QByteArray(300, 'y') + '\n';
}

void LogFileTest::earlierFile()
{
    QFETCH(QByteArray, earlier);
    QFETCH(QByteArray, earlierPrevious);
    QFETCH(int, cap);
    QFETCH(QByteArray, expectedCurrent);
    QFETCH(QByteArray, expectedPrevious);

    QTemporaryDir dir;
    const QString path = dir.filePath(LogFile::fileName);
    const QString previous = LogFile::previousPathFor(path);
    QVERIFY(writeFile(path, earlier));
    if (!earlierPrevious.isEmpty())
        QVERIFY(writeFile(previous, earlierPrevious));

    {
        LogFile log(path, cap);
        QVERIFY(log.append(QStringLiteral("[DEBUG]run 2")));
    }

    QCOMPARE(readAll(path), expectedCurrent);
    if (expectedPrevious.isEmpty())
        QVERIFY(!QFileInfo::exists(previous));
    else
        QCOMPARE(readAll(previous), expectedPrevious);
}

// A log folder that cannot be made (a plain file stands in its way) costs the file, not the console.
void LogFileTest::unwritableFolderLosesNoConsoleLine()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("blocked")), "a file, not a folder\n"));
    const QString path = dir.filePath(QStringLiteral("blocked/storefront.log"));

    LogCapture console;
    {
        LogFile log(path);
        log.install();
        qDebug() << "[INFO]still on the console";
        QVERIFY(!log.append(QStringLiteral("[INFO]direct")));
    }
    QCOMPARE(console.lines(), QStringList {QStringLiteral("[INFO]still on the console")});
    QVERIFY(!QFileInfo::exists(path));
}

// The real executable writes its start-up lines to the log file in its local data folder; the
// second start finds the shortcut and says so there.
void LogFileTest::programLogsItsStartToTheFile()
{
    QTemporaryDir home;
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Desktop")));
    const QString exe
        = QFileInfo(
              QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(STOREFRONT_EXE_FROM_TEST)))
              .canonicalFilePath();
    QVERIFY2(!exe.isEmpty(), STOREFRONT_EXE_FROM_TEST);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
#ifdef Q_OS_WIN
    // Windows takes the folders from the account, not from the environment.
    const QString logPath = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/storefront/") + LogFile::fileName;
    const QString shortcut = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)
        + QLatin1Char('/') + Startup::shortcutFileName;
    if (QFileInfo::exists(shortcut))
        QSKIP("this account already has the shortcut; the first start needs a fresh account");
    QFile::remove(logPath);
    QFile::remove(LogFile::previousPathFor(logPath));
#else
    const QString logPath = home.filePath(QStringLiteral("data/storefront/")) + LogFile::fileName;
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
#endif
    env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    const QString mainPageLine = QStringLiteral("[DEBUG]加载主页面开始");

    auto startOnce = [&](int mainPageLines) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(exe, QStringList());
        const bool started = process.waitForStarted(30000);
        if (started)
            QTRY_VERIFY_WITH_TIMEOUT(linesOf(logPath).count(mainPageLine) == mainPageLines, 60000);
        process.kill();
        process.waitForFinished(30000);
        QVERIFY2(started, qPrintable(process.errorString()));
    };

    startOnce(1);
    if (QTest::currentTestFailed())
        return;
    const QStringList expectedFirst = {
        QStringLiteral("[DEBUG]程序启动"),
        QStringLiteral("[INFO]AppPath: \"%1\"").arg(exe),
        mainPageLine,
    };
    QCOMPARE(linesOf(logPath).mid(0, 3), expectedFirst);

    startOnce(2);
    if (QTest::currentTestFailed())
        return;
    const QStringList all = linesOf(logPath);
    const int secondStart = all.lastIndexOf(QStringLiteral("[DEBUG]程序启动"));
    QVERIFY(secondStart > 0);
    QCOMPARE(all.mid(secondStart, 4),
             QStringList({QStringLiteral("[DEBUG]程序启动"), QStringLiteral("[INFO]AppPath: \"%1\"").arg(exe),
                          QStringLiteral("[INFO]快捷键图标已创建"), mainPageLine}));
}

QTEST_MAIN(LogFileTest)
#include "tst_logfile.moc"
