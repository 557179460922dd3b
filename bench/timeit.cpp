// Runs a command several times with standard input from a file and standard
// output and standard error to /dev/null; prints the median wall time in seconds and the
// largest peak resident memory in KiB, as "MEDIAN_SECONDS PEAK_KIB".
//   timeit RUNS INPUT COMMAND [ARG...]
// Given a second command after "::", runs the two in turn, one run of each
// at a time, so that a machine whose speed drifts treats both alike, and
// prints both: "MEDIAN_SECONDS PEAK_KIB MEDIAN_SECONDS PEAK_KIB".
//   timeit RUNS INPUT COMMAND [ARG...] :: COMMAND [ARG...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
        std::fprintf(stderr, "usage: timeit RUNS INPUT COMMAND [ARG...] [:: COMMAND [ARG...]]\n");
        return 2;
    }
    int runs = std::atoi(argv[1]);
    // The commands, each ended by a null pointer where "::" stood.
    char** commands[2] = {argv + 3, nullptr};
    int count = 1;
    for (int k = 3; k < argc; ++k)
        if (std::strcmp(argv[k], "::") == 0 && k + 1 < argc && count == 1) {
            argv[k] = nullptr;
            commands[count++] = argv + k + 1;
        }
    if (runs < 1 || !commands[0][0] || (count == 2 && !commands[1][0])) {
        std::fprintf(stderr, "timeit: give one run or more, and a command on each side of \"::\"\n");
        return 2;
    }
    std::vector<double> times[2];
    long peak[2] = {0, 0};
    for (int i = 0; i <= runs; ++i) {  // the first run warms the caches and is not counted
        for (int c = 0; c < count; ++c) {
            double seconds;
            long kib;
            if (!run_once(argv[2], commands[c], &seconds, &kib)) {
                std::fprintf(stderr, "timeit: %s failed\n", commands[c][0]);
                return 1;
            }
            if (i > 0) times[c].push_back(seconds);
            peak[c] = std::max(peak[c], kib);
        }
    }
    for (int c = 0; c < count; ++c) {
        std::sort(times[c].begin(), times[c].end());
        std::printf(c == 0 ? "%.6f %ld" : " %.6f %ld", times[c][times[c].size() / 2], peak[c]);
    }
    std::printf("\n");
    return 0;
}
