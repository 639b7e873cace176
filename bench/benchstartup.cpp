// Start-up of the storefront against the local service beside two floors.
//   bench-startup [--runs N] [--rtt MS] [--baseline CLIENT] [--switches] [--trace] [--markdown]
// Starts storefront-sandbox once, then runs bench-startup-client, bench-startup-floor --fair (the
// floor with the storefront's font and texts) and bench-startup-floor (the bare floor) as separate
// processes, in a rotation, N times each after two warm-up runs of each. The time of a run is from
// just before fork() to the moment the child's chooser gets its first item; memory is the child's
// peak resident set (wait4).
// --rtt MS puts a delaying proxy between the children and the service: MS/2 each way, as a
// network with that round trip would (DelayProxy). --baseline CLIENT (once or more) runs another
// build of bench-startup-client as a further program in the same rotation, so that a change is
// measured before and after under the same load. --switches adds the storefront with one start-up
// mechanism off each: startAtOnce (the calls started by Qt, in one piece or as Qt writes them), the
// picture worker, the holding of replies. --trace counts in how many reads of the proxy (a proxy
// without delay on loopback) each request arrived, per program and call.

#include "benchstats.h"
#include "delayproxy.h"
#include "requestreads.h"
#include "sandboxlauncher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// What one child process yielded. The figures count only when ok is true; otherwise failure holds
// the reason.
struct Run
{
    bool ok = false;
    double readyMs = 0; // fork to first chooser item, as the child saw it
    double exitMs = 0; // fork to reaped child
    double maxRssMb = 0;
    // Milliseconds by mark name, as the child printed them.
    QMap<QString, double> marks;
    QString failure;
};

// The monotonic clock does not jump when the wall clock is set, and its readings can be compared
// between processes on one machine. That is what lets a child measure from a start time taken
// here.
long long nowNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Runs one program at a time and blocks until it has been reaped. The environment is turned into
// plain strings once, in the constructor; a run then changes only the last entry, the start time.
class ChildLauncher
{
public:
    explicit ChildLauncher(const QProcessEnvironment &environment)
    {
        // An inherited start time is dropped, since a second entry of the same name could hide the
        // one written for each run. The entry must stay last in the list, because run() finds it
        // with back().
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
        // All strings are in place before any pointer to them is taken. Adding another one later
        // could move them and leave argv pointing at freed memory.
        std::vector<std::string> argStrings {executable.toStdString()};
        for (const QString &argument : arguments)
            argStrings.push_back(argument.toStdString());
        std::vector<char *> argv;
        for (std::string &argument : argStrings)
            argv.push_back(argument.data());
        // execve() finds the end of both lists by their null entry.
        argv.push_back(nullptr);
        // These pointers lead into m_environment itself, so the start time written below reaches
        // the child without rebuilding the list.
        std::vector<char *> envp;
        for (std::string &entry : m_environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        int pipeEnds[2];
        // With close-on-exec, the child's own two pipe descriptors vanish at execve(). The copy
        // that dup2() puts on standard output does not inherit the flag and stays open.
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
            result.failure = QStringLiteral("pipe failed");
            return result;
        }
        const long long start = nowNs();
        std::string &origin = m_environment.back();
        // Overwrites the 20 digits in place, so the string neither grows nor moves and envp stays
        // valid. The size 21 includes the terminating null, which lands on the string's own. A
        // start of 123456789 becomes 00000000000123456789.
        std::snprintf(origin.data() + origin.size() - 20, 21, "%020lld", start);

        // Everything that allocates memory is done by now. Between fork() and execve() the child
        // makes only plain system calls, which keeps this part short and free of locks copied from
        // the parent.
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(pipeEnds[1], STDOUT_FILENO);
            // The child's error output is thrown away, so it does not clutter the report. If
            // /dev/null cannot be opened, the child keeps the parent's error stream.
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0)
                dup2(null, STDERR_FILENO);
            // Returns only on failure. There is no search through PATH, so the executable must be
            // given as a path. _exit() then leaves without running the parent's exit handlers or
            // flushing its copied buffers, and the parent sees status 127.
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        // The parent has to give up its write end, or the read loop below would never see the end
        // of the output.
        close(pipeEnds[1]);
        if (pid < 0) {
            close(pipeEnds[0]);
            result.failure = QStringLiteral("fork failed");
            return result;
        }
        // The output is drained before the wait: a child that filled the pipe would block in its
        // write and never exit. A read interrupted by a signal is repeated; end of file or another
        // error ends the loop.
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
        // wait4() reports the usage of this one child, where getrusage() would merge all children
        // reaped so far. Linux gives ru_maxrss in KiB, so 51200 becomes 50 MiB.
        rusage usage {};
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) { }
        result.exitMs = static_cast<double>(nowNs() - start) / 1e6;
        result.maxRssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;

        // "mark window 41.5" stores 41.5 under window, and "ready 63.2" sets readyMs. Lines of any
        // other shape are skipped, but they still appear in the failure text.
        for (const QByteArray &line : output.split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() == 3 && words.at(0) == "mark")
                result.marks.insert(QString::fromLatin1(words.at(1)), words.at(2).toDouble());
            else if (words.size() == 2 && words.at(0) == "ready")
                result.readyMs = words.at(1).toDouble();
        }
        // A clean exit is not enough. A child that never printed its ready line, or printed one
        // that is not a number, leaves readyMs at 0 and counts as failed.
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
    QString column; // short name, for the table of marks
    QString executable;
    QStringList arguments;
    QVector<double> ready;
    QVector<double> exit;
    QVector<double> rss;
    QMap<QString, QVector<double>> marks;
    QList<RequestReads> requests; // with --trace

    void add(const Run &run)
    {
        ready << run.readyMs;
        exit << run.exitMs;
        rss << run.maxRssMb;
        // A mark that a run did not report adds nothing, so a list here can be shorter than ready.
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
    int rttMs = 0;
    const int rttAt = arguments.indexOf(QStringLiteral("--rtt"));
    if (rttAt > 0 && rttAt + 1 < arguments.size())
        rttMs = qMax(0, arguments.at(rttAt + 1).toInt());
    QStringList baselineExes;
    for (int at = 1; at + 1 < arguments.size(); ++at) {
        if (arguments.at(at) == QLatin1String("--baseline"))
            baselineExes << arguments.at(at + 1);
    }
    const bool trace = arguments.contains(QStringLiteral("--trace"));
    QTextStream out(stdout);

    SandboxLauncher sandbox;
    if (!sandbox.start({})) {
        out << "bench-startup: " << sandbox.failure() << "\n";
        return 1;
    }
    std::unique_ptr<DelayProxy> delay;
    int servicePort = sandbox.apiPort();
    if (rttMs > 0 || trace) {
        delay = std::make_unique<DelayProxy>(sandbox.apiPort(), rttMs, trace);
        if (delay->port() == 0) {
            out << "bench-startup: the delaying proxy could not listen\n";
            return 1;
        }
        servicePort = delay->port();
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
    const QStringList clientArgs {QString::number(servicePort), QString::number(sandbox.eventsPort())};
    const QStringList floorArgs {QString::number(servicePort)};

    Series client;
    client.name = QStringLiteral("storefront (bench-startup-client)");
    client.column = QStringLiteral("storefront");
    client.executable = clientExe;
    client.arguments = clientArgs;
    Series fairFloor;
    fairFloor.name = QStringLiteral("fair floor: font and texts (bench-startup-floor --fair)");
    fairFloor.column = QStringLiteral("fair floor");
    fairFloor.executable = floorExe;
    fairFloor.arguments = floorArgs + QStringList {QStringLiteral("--fair")};
    Series floor;
    floor.name = QStringLiteral("bare Qt floor (bench-startup-floor)");
    floor.column = QStringLiteral("floor");
    floor.executable = floorExe;
    floor.arguments = floorArgs;
    std::vector<Series> baselines;
    for (const QString &executable : baselineExes) {
        Series series;
        series.column = QFileInfo(executable).fileName();
        series.name = QStringLiteral("baseline %1 (--baseline)").arg(series.column);
        series.executable = executable;
        series.arguments = clientArgs;
        baselines.push_back(series);
    }
    // The storefront with one start-up mechanism off each (bench/CMakeLists.txt).
    struct Switch
    {
        const char *column;
        const char *executable;
    };
    const Switch switchedOff[] = {{"Qt's start", QT_START_EXECUTABLE},
                                  {"Qt's start and writes", QT_WRITES_EXECUTABLE},
                                  {"GUI-thread pictures", GUI_PICTURES_EXECUTABLE}};
    std::vector<Series> switches;
    if (arguments.contains(QStringLiteral("--switches"))) {
        for (const Switch &off : switchedOff) {
            Series series;
            series.column = QString::fromLatin1(off.column);
            series.name = QStringLiteral("storefront, %1 (--switches)").arg(series.column);
            series.executable = QString::fromLatin1(off.executable);
            series.arguments = clientArgs;
            switches.push_back(series);
        }
    }
    QVector<Series *> programs {&client, &fairFloor, &floor};
    for (Series &series : baselines)
        programs.insert(programs.size() - 2, &series);
    for (Series &series : switches)
        programs.insert(programs.size() - 2, &series);
    auto runOne = [&](Series &series, bool keep) {
        const Run run = launcher.run(series.executable, series.arguments);
        if (!run.ok) {
            out << "bench-startup: " << series.name << " failed: " << run.failure << "\n";
            out.flush();
            std::exit(1);
        }
        const std::vector<DelayProxy::ClientRead> reads
            = trace ? delay->takeTrace() : std::vector<DelayProxy::ClientRead>();
        if (keep) {
            series.add(run);
            series.requests << requestReads(reads);
        }
    };
    // Warm the page cache and the font caches for all before counting.
    for (int warmUp = 0; warmUp < 2; ++warmUp) {
        for (Series *series : programs)
            runOne(*series, false);
    }
    // Each program goes first equally often and the order reverses every round, so that a slow
    // stretch of the machine falls on all of them alike.
    for (int index = 0; index < runs; ++index) {
        QVector<Series *> order = programs;
        std::rotate(order.begin(), order.begin() + index % order.size(), order.end());
        if ((index / order.size()) % 2 == 1)
            std::reverse(order.begin(), order.end());
        for (Series *series : order)
            runOne(*series, true);
    }

    using namespace BenchStats;
    QList<QStringList> rows {{QStringLiteral("program"), QStringLiteral("runs"), QStringLiteral("median ms"),
                              QStringLiteral("min ms"), QStringLiteral("max ms"),
                              QStringLiteral("median max RSS MiB"), QStringLiteral("max RSS MiB")}};
    for (const Series *series : programs) {
        rows << QStringList {series->name,
                             QString::number(series->ready.size()),
                             number(median(series->ready)),
                             number(minimum(series->ready)),
                             number(maximum(series->ready)),
                             number(median(series->rss)),
                             number(maximum(series->rss))};
    }
    out << "Start-up: fork to first chooser item (ms), against storefront-sandbox on 127.0.0.1"
        << (rttMs > 0 ? QStringLiteral(" through a %1 ms round trip").arg(rttMs) : QString()) << "\n\n"
        << (markdown ? markdownTable(rows) : table(rows)) << "\n";
    QList<QStringList> ratios {{QStringLiteral("ratio of medians"), QStringLiteral("first item / fair floor"),
                                QStringLiteral("first item / floor"), QStringLiteral("peak RSS / fair floor"),
                                QStringLiteral("peak RSS / floor")}};
    for (const Series *series : programs) {
        if (series == &fairFloor || series == &floor)
            continue;
        ratios << QStringList {series->column, number(median(series->ready) / median(fairFloor.ready), 2),
                               number(median(series->ready) / median(floor.ready), 2),
                               number(median(series->rss) / median(fairFloor.rss), 3),
                               number(median(series->rss) / median(floor.rss), 3)};
    }
    ratios << QStringList {fairFloor.column, QStringLiteral("1.00"),
                           number(median(fairFloor.ready) / median(floor.ready), 2), QStringLiteral("1.000"),
                           number(median(fairFloor.rss) / median(floor.rss), 3)};
    out << (markdown ? markdownTable(ratios) : table(ratios)) << "\n";

    QStringList header {QStringLiteral("median ms at")};
    for (const Series *series : programs)
        header << series->column;
    QList<QStringList> phases {header};
    QStringList order {QStringLiteral("main"),          QStringLiteral("application"),
                       QStringLiteral("font+shortcut"), QStringLiteral("window"),
                       QStringLiteral("shown"),         QStringLiteral("reply:product"),
                       QStringLiteral("reply:versions")};
    // Marks of a build with more of them, after these, in the order of their earliest median.
    QMap<QString, double> others;
    for (Series *series : programs) {
        for (auto mark = series->marks.cbegin(); mark != series->marks.cend(); ++mark) {
            if (!order.contains(mark.key()))
                others[mark.key()]
                    = qMin(others.value(mark.key(), median(mark.value())), median(mark.value()));
        }
    }
    QStringList extra = others.keys();
    std::sort(extra.begin(), extra.end(),
              [&others](const QString &a, const QString &b) { return others.value(a) < others.value(b); });
    order += extra;
    for (const QString &mark : order) {
        QStringList row {mark};
        for (Series *series : programs)
            row << (series->marks.contains(mark) ? number(median(series->marks[mark])) : QStringLiteral("-"));
        phases << row;
    }
    QStringList firstItem {QStringLiteral("first item")};
    QStringList reaped {QStringLiteral("(reaped)")};
    for (const Series *series : programs) {
        firstItem << number(median(series->ready));
        reaped << number(median(series->exit));
    }
    phases << firstItem << reaped;
    out << "Where the time goes (milliseconds since fork, medians):\n\n"
        << (markdown ? markdownTable(phases) : table(phases));

    if (trace) {
        // A request in more than one read was written in more than one piece.
        QList<QStringList> calls {{QStringLiteral("program"), QStringLiteral("call"),
                                   QStringLiteral("requests"), QStringLiteral("in one read"),
                                   QStringLiteral("most reads"), QStringLiteral("longest spread ms")}};
        for (const Series *series : programs) {
            QMap<QByteArray, QList<RequestReads>> byPath;
            for (const RequestReads &request : series->requests)
                byPath[request.path] << request;
            for (auto path = byPath.cbegin(); path != byPath.cend(); ++path) {
                int inOne = 0;
                int most = 0;
                double spread = 0;
                for (const RequestReads &request : path.value()) {
                    inOne += request.reads == 1 ? 1 : 0;
                    most = qMax(most, request.reads);
                    spread = qMax(spread, request.spreadMs);
                }
                calls << QStringList {series->column,
                                      QString::fromLatin1(path.key()),
                                      QString::number(path.value().size()),
                                      QString::number(inOne),
                                      QString::number(most),
                                      number(spread)};
            }
        }
        out << "\nRequests as the proxy read them (--trace):\n\n"
            << (markdown ? markdownTable(calls) : table(calls));
    }
    return 0;
}
