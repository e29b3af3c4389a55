#pragma once
// What the benchmarks share: running a program (a peer tool, or the benchmark itself as a child
// doing one piece of work) with its time and peak memory, and the memory of the running process.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

// Runs of each piece; the best (shortest) counts.
constexpr int kRuns = 5;

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline long StatusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
    return -1;
}

// Starts counting the peak resident size afresh from the present size.
inline void ResetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

struct TRun {
    double Seconds = 0;
    long MaxRssKb = 0;  // the process's peak resident size
    int Exit = -1;
    QByteArray Out;     // standard output, when kept
};

// Runs the program (args[0], looked up in PATH) with standard output to /dev/null or kept.
inline TRun Run(const QStringList& args, bool keepOutput)
{
    TRun run;
    int pipeFds[2] = {-1, -1};
    if (keepOutput && pipe(pipeFds) != 0)
        return run;
    std::vector<QByteArray> bytes;
    for (const QString& a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = keepOutput ? pipeFds[1] : open("/dev/null", O_WRONLY);
        dup2(out, STDOUT_FILENO);
        if (keepOutput) {
            close(pipeFds[0]);
            close(pipeFds[1]);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (keepOutput) {
        close(pipeFds[1]);
        char buf[4096];
        ssize_t n;
        while ((n = read(pipeFds[0], buf, sizeof buf)) > 0)
            run.Out.append(buf, n);
        close(pipeFds[0]);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.MaxRssKb = usage.ru_maxrss;
    run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The best (shortest) of `times` runs.
inline TRun Best(const QStringList& args, bool keepOutput, int times = kRuns)
{
    TRun best;
    best.Seconds = 1e99;
    for (int i = 0; i < times; ++i) {
        TRun r = Run(args, keepOutput);
        if (r.Exit != 0) {
            std::fprintf(stderr, "%s failed (exit %d)\n", qPrintable(args.first()), r.Exit);
            std::exit(2);
        }
        if (r.Seconds < best.Seconds)
            best = r;
    }
    return best;
}

inline double MiB(double kib) { return kib / 1024.0; }

}  // namespace bench
