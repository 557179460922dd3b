// The team of threads that share the rows of a band. Each thread waits for
// a band, does its part, and reports back; the thread that hands out the
// band does the first part itself and then waits for the others. Reading
// and writing stay on that one thread, so the parts share nothing but the
// band they are given, each writing its own rows and its own counts.
//
// Waking a sleeping thread costs tens of microseconds, more on a virtual
// machine, while a band takes a millisecond or so and the reading and
// writing between two bands less: so a thread that waits first spins a
// little while on the counters, and only then sleeps.
#include "filter.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

struct worker_team {
    int size;                       // threads, the calling one included
    std::thread* threads;           // size - 1 of them
    std::mutex lock;                // taken to sleep and to wake sleepers
    std::condition_variable wake;   // a band is there, or the team stops
    std::condition_variable done;   // the last part of a band is done
    const band_job* job;            // written before bands counts it
    std::atomic<uint64_t> bands;    // handed out so far
    std::atomic<int> busy;          // parts of the current band not yet done
    std::atomic<bool> stopping;
};

namespace {

// About 50 to 100 microseconds of spinning.
const int SPINS = 4096;

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits until a band other than seen is handed out, or the team stops.
void wait_for_band(worker_team* team, uint64_t seen) {
    for (int spin = 0; spin < SPINS; ++spin) {
        if (team->bands.load(std::memory_order_acquire) != seen || team->stopping.load(std::memory_order_acquire))
            return;
        spin_pause();
    }
    std::unique_lock<std::mutex> hold(team->lock);
    while (team->bands.load(std::memory_order_acquire) == seen && !team->stopping.load(std::memory_order_acquire))
        team->wake.wait(hold);
}

void work(worker_team* team, int part) {
    uint64_t seen = 0;
    for (;;) {
        wait_for_band(team, seen);
        if (team->stopping.load(std::memory_order_acquire)) return;
        seen = team->bands.load(std::memory_order_acquire);
        band_run_part(team->job, part, team->size);
        if (team->busy.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // Taking the lock orders the wake-up after the waiter's last
            // look at the count.
            { std::lock_guard<std::mutex> hold(team->lock); }
            team->done.notify_one();
        }
    }
}

}  // namespace

worker_team* team_start(int threads) {
    worker_team* team = new worker_team;
    team->size = threads;
    team->threads = new std::thread[threads - 1];
    team->job = nullptr;
    team->bands.store(0);
    team->busy.store(0);
    team->stopping.store(false);
    for (int k = 1; k < threads; ++k) {
        try {
            team->threads[k - 1] = std::thread(work, team, k);
        } catch (const std::system_error& e) {
            std::string text = "cannot start thread " + std::to_string(k + 1) + " of " + std::to_string(threads) +
                               ": " + e.what();
            pm_error(text.c_str());
        }
    }
    return team;
}

int team_size(const worker_team* team) {
    return team->size;
}

void team_run(worker_team* team, const band_job* job) {
    team->job = job;
    team->busy.store(team->size - 1, std::memory_order_relaxed);
    team->bands.fetch_add(1, std::memory_order_release);
    { std::lock_guard<std::mutex> hold(team->lock); }
    team->wake.notify_all();
    band_run_part(job, 0, team->size);
    for (int spin = 0; spin < SPINS; ++spin) {
        if (team->busy.load(std::memory_order_acquire) == 0) return;
        spin_pause();
    }
    std::unique_lock<std::mutex> hold(team->lock);
    while (team->busy.load(std::memory_order_acquire) > 0) team->done.wait(hold);
}

void team_stop(worker_team* team) {
    team->stopping.store(true, std::memory_order_release);
    { std::lock_guard<std::mutex> hold(team->lock); }
    team->wake.notify_all();
    for (int k = 0; k < team->size - 1; ++k) team->threads[k].join();
    delete[] team->threads;
    delete team;
}
int processors_available() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}
