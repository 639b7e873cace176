// Start-up of the storefront against the local service beside the bare Qt floor.
//   bench-startup [--runs N] [--markdown]
// Starts storefront-sandbox once, then runs bench-startup-client and bench-startup-floor as
// separate processes, alternating (ABBA), N times each after two warm-up runs of each. The time
// of a run is from just before fork() to the moment the child's chooser gets its first item;
// memory is the child's peak resident set (wait4).

#include "benchstats.h"
#include "sandboxlauncher.h"

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTextStream>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Run
{
    bool ok = false;
    double readyMs = 0; // fork to first chooser item, as the child saw it
    double exitMs = 0; // fork to reaped child
    double maxRssMb = 0;
    QMap<QString, double> marks;
    QString failure;
};

long long nowNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

class ChildLauncher
{
public:
    explicit ChildLauncher(const QProcessEnvironment &environment)
    {
        for (const QString &key : environment.keys()) {
            if (key != QLatin1String("STOREFRONT_BENCH_T0_NS"))
                m_environment.push_back((key + QLatin1Char('=') + environment.value(key)).toStdString());
        }
        // Filled in just before each fork; room for any 64-bit value.
        m_environment.push_back("STOREFRONT_BENCH_T0_NS=" + std::string(20, '0'));
    }

    Run run(const QString &executable, const QStringList &arguments)
    {
        Run result;
        std::vector<std::string> argStrings {executable.toStdString()};
        for (const QString &argument : arguments)
            argStrings.push_back(argument.toStdString());
        std::vector<char *> argv;
        for (std::string &argument : argStrings)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (std::string &entry : m_environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
            result.failure = QStringLiteral("pipe failed");
            return result;
        }
        const long long start = nowNs();
        std::string &origin = m_environment.back();
        std::snprintf(origin.data() + origin.size() - 20, 21, "%020lld", start);

        const pid_t pid = fork();
        if (pid == 0) {
            dup2(pipeEnds[1], STDOUT_FILENO);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0)
                dup2(null, STDERR_FILENO);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(pipeEnds[1]);
        if (pid < 0) {
            close(pipeEnds[0]);
            result.failure = QStringLiteral("fork failed");
            return result;
        }
        QByteArray output;
        char buffer[4096];
        for (;;) {
            const ssize_t count = read(pipeEnds[0], buffer, sizeof buffer);
            if (count > 0)
                output.append(buffer, static_cast<int>(count));
            else if (count == 0 || errno != EINTR)
                break;
        }
        close(pipeEnds[0]);
        int status = 0;
        rusage usage {};
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) { }
        result.exitMs = static_cast<double>(nowNs() - start) / 1e6;
        result.maxRssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;

        for (const QByteArray &line : output.split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() == 3 && words.at(0) == "mark")
                result.marks.insert(QString::fromLatin1(words.at(1)), words.at(2).toDouble());
            else if (words.size() == 2 && words.at(0) == "ready")
                result.readyMs = words.at(1).toDouble();
        }
        result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && result.readyMs > 0;
        if (!result.ok)
            result.failure
                = QStringLiteral("exit status %1, output: %2").arg(status).arg(QString::fromUtf8(output));
        return result;
    }

private:
    std::vector<std::string> m_environment;
};

struct Series
{
    QString name;
    QVector<double> ready;
    QVector<double> exit;
    QVector<double> rss;
    QMap<QString, QVector<double>> marks;

    void add(const Run &run)
    {
        ready << run.readyMs;
        exit << run.exitMs;
        rss << run.maxRssMb;
        for (auto mark = run.marks.cbegin(); mark != run.marks.cend(); ++mark)
            marks[mark.key()] << mark.value();
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    int runs = 20;
    const int runsAt = arguments.indexOf(QStringLiteral("--runs"));
    if (runsAt > 0 && runsAt + 1 < arguments.size())
        runs = qMax(1, arguments.at(runsAt + 1).toInt());
    const bool markdown = arguments.contains(QStringLiteral("--markdown"));
    QTextStream out(stdout);

    SandboxLauncher sandbox;
    if (!sandbox.start({})) {
        out << "bench-startup: " << sandbox.failure() << "\n";
        return 1;
    }

    // A fresh home: the shortcut goes to a scratch desktop, and no user settings take part.
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("Desktop"));
    QDir(home.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("XDG_DESKTOP_DIR"), home.filePath(QStringLiteral("Desktop")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    ChildLauncher launcher(environment);

    const QString clientExe = QStringLiteral(CLIENT_EXECUTABLE);
    const QString floorExe = QStringLiteral(FLOOR_EXECUTABLE);
    const QStringList clientArgs {QString::number(sandbox.apiPort()), QString::number(sandbox.eventsPort())};
    const QStringList floorArgs {QString::number(sandbox.apiPort())};

    Series client {QStringLiteral("storefront (bench-startup-client)"), {}, {}, {}, {}};
    Series floor {QStringLiteral("bare Qt floor (bench-startup-floor)"), {}, {}, {}, {}};
    auto runOne = [&](Series &series, const QString &exe, const QStringList &args, bool keep) {
        const Run run = launcher.run(exe, args);
        if (!run.ok) {
            out << "bench-startup: " << series.name << " failed: " << run.failure << "\n";
            out.flush();
            std::exit(1);
        }
        if (keep)
            series.add(run);
    };
    // Warm the page cache and the font caches for both before counting.
    for (int warmUp = 0; warmUp < 2; ++warmUp) {
        runOne(client, clientExe, clientArgs, false);
        runOne(floor, floorExe, floorArgs, false);
    }
    for (int index = 0; index < runs; ++index) {
        if (index % 2 == 0) {
            runOne(client, clientExe, clientArgs, true);
            runOne(floor, floorExe, floorArgs, true);
        } else {
            runOne(floor, floorExe, floorArgs, true);
            runOne(client, clientExe, clientArgs, true);
        }
    }

    using namespace BenchStats;
    const double ratio = median(client.ready) / median(floor.ready);
    QList<QStringList> rows {{QStringLiteral("program"), QStringLiteral("runs"), QStringLiteral("median ms"),
                              QStringLiteral("min ms"), QStringLiteral("max ms"),
                              QStringLiteral("median max RSS MiB"), QStringLiteral("max RSS MiB")}};
    for (const Series *series : {&client, &floor}) {
        rows << QStringList {series->name,
                             QString::number(series->ready.size()),
                             number(median(series->ready)),
                             number(minimum(series->ready)),
                             number(maximum(series->ready)),
                             number(median(series->rss)),
                             number(maximum(series->rss))};
    }
    out << "Start-up: fork to first chooser item (ms), against storefront-sandbox on 127.0.0.1\n\n"
        << (markdown ? markdownTable(rows) : table(rows)) << "\n"
        << "ratio of medians (storefront / floor): " << number(ratio, 2) << "\n\n";

    QList<QStringList> phases {
        {QStringLiteral("median ms at"), QStringLiteral("storefront"), QStringLiteral("floor")}};
    const QStringList order {QStringLiteral("main"),          QStringLiteral("application"),
                             QStringLiteral("font+shortcut"), QStringLiteral("window"),
                             QStringLiteral("shown"),         QStringLiteral("reply:product"),
                             QStringLiteral("reply:versions")};
    for (const QString &mark : order) {
        phases << QStringList {
            mark, client.marks.contains(mark) ? number(median(client.marks[mark])) : QStringLiteral("-"),
            floor.marks.contains(mark) ? number(median(floor.marks[mark])) : QStringLiteral("-")};
    }
    phases << QStringList {QStringLiteral("first item"), number(median(client.ready)),
                           number(median(floor.ready))};
    phases << QStringList {QStringLiteral("(reaped)"), number(median(client.exit)),
                           number(median(floor.exit))};
    out << "Where the time goes (milliseconds since fork, medians):\n\n"
        << (markdown ? markdownTable(phases) : table(phases));
    return 0;
}
