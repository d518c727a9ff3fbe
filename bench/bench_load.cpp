// The load that a benchmark's --load option starts (see LoadProcess.h):
//   bench_load cores directory parent-pid
// `cores` threads compute without end; one more writes 1 MB blocks into files of 64 MB in
// `directory`, four in turn (each rewritten from empty, so the file system keeps handing out
// new blocks), at about 40 MB/s and without syncing, as a build writes its objects. Ends on
// SIGTERM or once the parent is gone, and removes its files. It runs in a session of its own,
// as a program started apart from the benchmark does: the scheduler shares the processors
// between sessions first (autogroups), and only then between the threads of one session by
// their nice values.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> g_stopping{false};

void stopOnSignal(int)
{
    g_stopping = true;
}

constexpr int kFiles = 4;
constexpr long kFileBytes = 64L << 20;
constexpr long kBlockBytes = 1L << 20;
constexpr long kBytesPerSecond = 40L << 20;

std::string fileName(const std::string &directory, int k)
{
    return directory + "/bench-load-" + std::to_string(getpid()) + "-" + std::to_string(k);
}

void write(const std::string &directory)
{
    std::vector<char> block(static_cast<size_t>(kBlockBytes));
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = char(i * 131 + i / 4096);
    const auto start = std::chrono::steady_clock::now();
    long written = 0;
    for (int k = 0; !g_stopping; k = (k + 1) % kFiles) {
        const int fd = open(fileName(directory, k).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return;
        for (long at = 0; at < kFileBytes && !g_stopping; at += kBlockBytes) {
            if (::write(fd, block.data(), block.size()) < 0)
                break;
            written += kBlockBytes;
            const auto due = start + std::chrono::microseconds(written * 1000000 / kBytesPerSecond);
            std::this_thread::sleep_until(due);
        }
        close(fd);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s cores directory parent-pid\n", argv[0]);
        return 2;
    }
    const int cores = std::atoi(argv[1]);
    const std::string directory = argv[2];
    const pid_t parent = pid_t(std::atol(argv[3]));
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        return 0;
    setsid();
    std::signal(SIGTERM, stopOnSignal);
    std::vector<std::thread> threads;
    for (int i = 0; i < cores; ++i)
        threads.emplace_back([] {
            volatile unsigned long x = 1;
            while (!g_stopping)
                for (int j = 0; j < 100000; ++j)
                    x = x * 6364136223846793005UL + 1442695040888963407UL;
        });
    threads.emplace_back([&] { write(directory); });
    for (auto &thread : threads)
        thread.join();
    for (int k = 0; k < kFiles; ++k)
        unlink(fileName(directory, k).c_str());
    return 0;
}
