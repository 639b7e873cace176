#include "app/logfile.h"
#include "app/startup.h"
#include "logcapture.h"
#include "trywait.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class LogFileTest : public QObject
{
    Q_OBJECT

private slots:
    void defaultPlace();
    void linesReachTheFileAndTheConsole();
    void timeStamp_data();
    void timeStamp();
    void longLinesAreCut_data();
    void longLinesAreCut();
    void hugeLinesKeepTheCap();
    void linesWithBreaksAreStampedEach();
    void otherBreaksAreEscaped_data();
    void otherBreaksAreEscaped();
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

// "2026-12-17T11:49:11.123+08:00 "
const QRegularExpression
    stampPattern(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d "));
constexpr int stampBytes = 30;

// The line without its time stamp; a line without one comes back with "NO STAMP: " in front.
QString unstamped(const QString &line)
{
    const QRegularExpressionMatch stamp = stampPattern.match(line);
    return stamp.hasMatch() ? line.mid(stamp.capturedLength()) : QStringLiteral("NO STAMP: ") + line;
}

// The content with the time stamps taken off the lines that have one.
QByteArray withoutStamps(const QByteArray &content)
{
    QString text = QString::fromUtf8(content);
    text.remove(QRegularExpression(stampPattern.pattern(), QRegularExpression::MultilineOption));
    return text.toUtf8();
}

QStringList rawLinesOf(const QString &path)
{
    return QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The file's lines without their time stamps.
QStringList linesOf(const QString &path)
{
    QStringList lines = rawLinesOf(path);
    for (QString &line : lines)
        line = unstamped(line);
    return lines;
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
    // Of the text with its line break; each line takes 30 bytes more in the file, for its time stamp.
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<int>("lines");
    // First line number in each file; 0: no such file.
    QTest::addColumn<int>("currentFirst");
    QTest::addColumn<int>("previousFirst");

    QTest::newRow("below the cap") << 200 << 10 << 4 << 1 << 0;
    QTest::newRow("exactly the cap") << 200 << 10 << 5 << 1 << 0;
    QTest::newRow("one line over") << 200 << 10 << 6 << 6 << 1;
    QTest::newRow("many rotations, one older file") << 200 << 10 << 57 << 56 << 51;
    QTest::newRow("lines that do not divide the cap") << 200 << 40 << 7 << 7 << 5;
    QTest::newRow("lines longer than the cap") << 100 << 150 << 3 << 3 << 2;
    // 1018 lines of 1030 bytes fit in 1 MiB.
    QTest::newRow("the real cap of 1 MiB") << int(LogFile::defaultCap) << 1000 << 2100 << 2037 << 1019;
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
    QVERIFY(QFileInfo(path).size() <= qMax(cap, lineLength + stampBytes));

    const QString previous = LogFile::previousPathFor(path);
    if (previousFirst == 0) {
        QVERIFY(!QFileInfo::exists(previous));
    } else {
        QStringList expectedPrevious;
        for (int n = previousFirst; n < currentFirst; ++n)
            expectedPrevious.append(numberedLine(n, lineLength));
        QCOMPARE(linesOf(previous), expectedPrevious);
        QVERIFY(QFileInfo(previous).size() <= qMax(cap, lineLength + stampBytes));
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

    // The earlier lines are kept as they were; the new one has its stamp.
    QVERIFY(stampPattern.match(rawLinesOf(path).last()).hasMatch());
    QCOMPARE(withoutStamps(readAll(path)), expectedCurrent);
    if (expectedPrevious.isEmpty())
        QVERIFY(!QFileInfo::exists(previous));
    else
        QCOMPARE(readAll(previous), expectedPrevious);
}

void LogFileTest::timeStamp_data()
{
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("milliseconds");
    // Winter and summer, where the machine's zone has summer time.
    QTest::newRow("winter") << QDateTime(QDate(2026, 12, 17), QTime(11, 49, 11, 123), Qt::UTC) << ".123";
    QTest::newRow("summer") << QDateTime(QDate(2026, 7, 1), QTime(23, 59, 59, 5), Qt::UTC) << ".005";
    QTest::newRow("given in another zone")
        << QDateTime(QDate(2026, 12, 17), QTime(19, 49, 11, 900), Qt::OffsetFromUTC, -(3 * 3600 + 30 * 60))
        << ".900";
}

// The stamp is the machine's local time to the millisecond, with the offset that makes it UTC, so
// that it names one instant wherever it is read.
void LogFileTest::timeStamp()
{
    QFETCH(QDateTime, moment);
    QFETCH(QString, milliseconds);
    const QString stamp = QString::fromLatin1(LogFile::timeStamp(moment));
    QVERIFY2(stampPattern.match(stamp).hasMatch(), qPrintable(stamp));
    QCOMPARE(stamp.size(), stampBytes);
    const QDateTime local = moment.toLocalTime();
    QCOMPARE(stamp.left(23), local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")));
    QCOMPARE(stamp.mid(19, 4), milliseconds);
    const QDateTime readBack = QDateTime::fromString(stamp.trimmed(), Qt::ISODateWithMs);
    QCOMPARE(readBack, moment);
    QCOMPARE(readBack.offsetFromUtc(), local.offsetFromUtc());
}

void LogFileTest::longLinesAreCut_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("kept"); // what the file keeps of it, without the stamp

    const int bound = LogFile::maxLineBytes;
    const QString full(bound, QLatin1Char('a'));
    QTest::newRow("exactly the bound") << full << full;
    QTest::newRow("one byte over") << full + QLatin1Char('b')
                                   << full + QStringLiteral(" [... 1 bytes left out]");
    // "失" is three bytes in UTF-8: the one the bound falls in is left out whole.
    const QString wide = QString(bound - 1, QLatin1Char('a')) + QStringLiteral("失败");
    QTest::newRow("a character across the bound")
        << wide << QString(bound - 1, QLatin1Char('a')) + QStringLiteral(" [... 6 bytes left out]");
    const QString envelope
        = QStringLiteral("[WARNING] failure: ") + QString(8 * 1024 * 1024, QLatin1Char('x'));
    QTest::newRow("a failure message of 8 MiB") << envelope
                                                << envelope.left(bound)
            + QStringLiteral(" [... %1 bytes left out]").arg(envelope.toUtf8().size() - bound);
}

void LogFileTest::longLinesAreCut()
{
    QFETCH(QString, line);
    QFETCH(QString, kept);

    QTemporaryDir dir;
    const QString path = dir.filePath(LogFile::fileName);
    {
        LogFile log(path);
        QVERIFY(log.append(line));
    }
    QCOMPARE(linesOf(path), QStringList {kept});
}

// Hundreds of lines of megabytes each, as a failing poll writes them: the file stays within its cap,
// one older file is kept, every line has its stamp and its bound, and the console gets every line whole.
void LogFileTest::hugeLinesKeepTheCap()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(LogFile::fileName);
    // About 250 cut lines fill a file: the older file is replaced on the way.
    constexpr int lines = 600;
    // Large enough to need cutting, small enough that the console's copy stays small in memory.
    const QString huge = QStringLiteral("失败") + QString(16 * 1024, QLatin1Char('x'));
    const auto lineNumber
        = [&huge](int n) { return QStringLiteral("[ERROR]%1 ").arg(n, 4, 10, QLatin1Char('0')) + huge; };

    static QStringList *console = nullptr;
    QStringList seen;
    console = &seen;
    // Takes the place of the console, without printing megabytes.
    const QtMessageHandler outer = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { console->append(message); });
    {
        LogFile log(path);
        log.install();
        for (int n = 1; n <= lines; ++n)
            qDebug().noquote() << lineNumber(n);
    }
    qInstallMessageHandler(outer);
    console = nullptr;

    QCOMPARE(seen.size(), lines);
    for (int n = 1; n <= lines; ++n)
        QVERIFY2(seen.at(n - 1) == lineNumber(n), qPrintable(QString::number(n)));

    const QString previous = LogFile::previousPathFor(path);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    QVERIFY(QFileInfo(path).size() <= LogFile::defaultCap);
    QVERIFY(QFileInfo(previous).size() <= LogFile::defaultCap);
    const QStringList kept = rawLinesOf(previous) + rawLinesOf(path);
    // The last lines, in order, each cut to the bound with a note.
    // Every cut line takes the same room, so each full file holds the same number of them.
    const qint64 lineBytes = kept.first().toUtf8().size() + 1;
    const int perFile = int(LogFile::defaultCap / lineBytes);
    QVERIFY(lines > 2 * perFile);
    QCOMPARE(kept.size(), perFile + lines % perFile);
    const int firstKept = lines - kept.size() + 1;
    for (int i = 0; i < kept.size(); ++i) {
        const QString full = lineNumber(firstKept + i);
        const int keptBytes = LogFile::maxLineBytes;
        const QString expected = QString::fromUtf8(full.toUtf8().left(keptBytes))
            + QStringLiteral(" [... %1 bytes left out]").arg(full.toUtf8().size() - keptBytes);
        QVERIFY2(stampPattern.match(kept.at(i)).hasMatch(), qPrintable(kept.at(i).left(60)));
        QVERIFY2(unstamped(kept.at(i)) == expected, qPrintable(QString::number(firstKept + i)));
    }
}

// Qt's own warnings may run over several lines (the program's quoted texts never do): each line of
// the file still starts with a stamp, while the console gets the message as it was.
void LogFileTest::linesWithBreaksAreStampedEach()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(LogFile::fileName);
    LogCapture console;
    {
        LogFile log(path);
        log.install();
        qWarning("[WARNING]first part\nsecond part\r\nthird part");
        qDebug() << "[DEBUG]one line";
        qDebug() << "[DEBUG]quoted:" << QStringLiteral("a\nb");
    }

    const QStringList raw = rawLinesOf(path);
    QCOMPARE(raw.size(), 5);
    for (const QString &line : raw)
        QVERIFY2(stampPattern.match(line).hasMatch(), qPrintable(line));
    QCOMPARE(linesOf(path),
             QStringList({QStringLiteral("[WARNING]first part"), QStringLiteral("second part\r"),
                          QStringLiteral("third part"), QStringLiteral("[DEBUG]one line"),
                          QStringLiteral("[DEBUG]quoted: \"a\\nb\"")}));
    QCOMPARE(console.lines(),
             QStringList({QStringLiteral("[WARNING]first part\nsecond part\r\nthird part"),
                          QStringLiteral("[DEBUG]one line"), QStringLiteral("[DEBUG]quoted: \"a\\nb\"")}));
}

void LogFileTest::otherBreaksAreEscaped_data()
{
    QTest::addColumn<QString>("text"); // between "x" and "y"
    QTest::addColumn<QString>("escaped");
    QTest::newRow("line separator") << QStringLiteral("\u2028") << QStringLiteral("\\u2028");
    QTest::newRow("paragraph separator") << QStringLiteral("\u2029") << QStringLiteral("\\u2029");
    QTest::newRow("next line") << QStringLiteral("\u0085") << QStringLiteral("\\u0085");
    QTest::newRow("vertical tab") << QStringLiteral("\v") << QStringLiteral("\\u000b");
    QTest::newRow("form feed") << QStringLiteral("\f") << QStringLiteral("\\u000c");
    QTest::newRow("a lone carriage return") << QStringLiteral("\r") << QStringLiteral("\\r");
    QTest::newRow("carriage returns, the last before a line feed")
        << QStringLiteral("\r\r\n") << QStringLiteral("\\r\r\n");
    QTest::newRow("file, group and record separators")
        << QStringLiteral("\x1c\x1d\x1e") << QStringLiteral("\\u001c\\u001d\\u001e");
    QTest::newRow("escape and delete")
        << QStringLiteral("\x1b[2J\x7f") << QStringLiteral("\\u001b[2J\\u007f");
    QTest::newRow("NUL") << QString(QChar(0)) << QStringLiteral("\\u0000");
    QTest::newRow("kept: tab, Chinese, a backslash")
        << QStringLiteral("\t支付成功\\u2028") << QStringLiteral("\t支付成功\\u2028");
}

// A text from a service, as the debug stream passes it on (Qt's quoting leaves U+2028 and U+2029 as
// they are, and a line written without quotes keeps everything): in the file no line break but the
// line feed, each line with its stamp, and the console gets the line as it was.
void LogFileTest::otherBreaksAreEscaped()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    const QString line = QStringLiteral("[WARNING]x") + text + QStringLiteral("y");
    const QString expected = QStringLiteral("[WARNING]x") + escaped + QStringLiteral("y");
    QCOMPARE(LogFile::escapedText(line), expected);

    QTemporaryDir dir;
    const QString path = dir.filePath(LogFile::fileName);
    LogCapture console;
    {
        LogFile log(path);
        log.install();
        qDebug().noquote() << line;
    }
    const QString written = QString::fromUtf8(readAll(path));
    for (const QChar c : written) {
        const bool lineBreak = c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph
            || (c.category() == QChar::Other_Control && c != QLatin1Char('\t') && c != QLatin1Char('\n')
                && c != QLatin1Char('\r'));
        QVERIFY2(!lineBreak, qPrintable(QString::number(c.unicode(), 16)));
    }
    QCOMPARE(linesOf(path), expected.split(QLatin1Char('\n')));
    QCOMPARE(console.lines(), QStringList(line));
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
            TRY_VERIFY_WITH_TIMEOUT(linesOf(logPath).count(mainPageLine) == mainPageLines, 60000);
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
