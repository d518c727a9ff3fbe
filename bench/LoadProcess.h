#pragma once

#include <QString>

#include <sys/types.h>

namespace tarnwick::bench {

// Another process that keeps the machine busy while a benchmark measures, as builds and
// servers beside the program do: `cores` threads that never stop computing, and one that
// keeps writing new files into `directory` (put it on the store's file system) without
// syncing them, so that the system always has data of its own to write out. The process is
// bench_load, found beside the running benchmark; it ends with stop(), with this object, or
// when the benchmark dies. Main thread.
class LoadProcess final {
public:
    LoadProcess() = default;
    ~LoadProcess();
    LoadProcess(const LoadProcess &) = delete;
    LoadProcess &operator=(const LoadProcess &) = delete;

    // False, with the reason printed, when the process cannot start. Zero cores starts nothing.
    bool start(int cores, const QString &directory);
    // Returns once the process has ended and removed its files.
    void stop();
    bool running() const { return m_pid > 0; }
    // "8 busy cores and a writer", or "none", for the benchmarks' headings.
    QString describe() const;

private:
    pid_t m_pid = -1;
    int m_cores = 0;
};

// "--load N" taken out of the arguments, where it stands anywhere among them: N, or 0 without
// it; -1 (with the reason printed) for an N that is missing or not a number.
int takeLoadArgument(int &argc, char **argv);

} // namespace tarnwick::bench
