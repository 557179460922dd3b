// Runs a command several times with standard input from a file and standard
// output and standard error to /dev/null; prints the median wall time in seconds and the
// largest peak resident memory in KiB, as "MEDIAN_SECONDS PEAK_KIB".
//   timeit RUNS INPUT COMMAND [ARG...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// One run; returns false when the command could not run or failed.
bool run_once(const char* input, char** command, double* seconds, long* peak_kib) {
    double start = now();
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        int in = open(input, O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execvp(command[0], command);
        _exit(127);
    }
    int status;
    rusage usage;
    if (wait4(child, &status, 0, &usage) != child) return false;
    *seconds = now() - start;
    *peak_kib = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: timeit RUNS INPUT COMMAND [ARG...]\n");
        return 2;
    }
    int runs = std::atoi(argv[1]);
    std::vector<double> times;
    long peak = 0;
    for (int i = 0; i <= runs; ++i) {  // the first run warms the caches and is not counted
        double seconds;
        long kib;
        if (!run_once(argv[2], argv + 3, &seconds, &kib)) {
            std::fprintf(stderr, "timeit: %s failed\n", argv[3]);
            return 1;
        }
        if (i > 0) times.push_back(seconds);
        peak = std::max(peak, kib);
    }
    std::sort(times.begin(), times.end());
    std::printf("%.6f %ld\n", times[times.size() / 2], peak);
    return 0;
}
