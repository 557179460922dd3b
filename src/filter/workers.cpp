// The team of threads that share the rows of an image. The thread that
// reads and writes hands out bands of rows, cut into chunks; the other
// threads take chunks of the bands one after another, in order, and the
// handing thread joins in on a band once it has read and handed out the
// next. So the reading and writing overlap the work on the bands, and the
// workers go on from one band to the next without waiting. The threads
// share nothing but the bands: each chunk writes its own rows, and each
// thread its own counts.
//
// Two bands at most are out at a time, in two slots. A slot is taken again
// only when every worker has left the band it held.
//
// Waking a sleeping thread costs tens of microseconds, more on a virtual
// machine, while a band takes a tenth of a millisecond to a millisecond: so
// a thread that waits first spins a little while on the counters, and only
// then sleeps.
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

namespace {

struct team_slot {
    const band_job* job;   // written before the band is counted out
    int chunks;
    std::atomic<int> next;  // the next chunk to take
    std::atomic<int> done;  // chunks done
    std::atomic<int> left;  // workers done with the band
};

}  // namespace

struct worker_team {
    int size;                       // threads, the handing one included
    std::thread* threads;           // size - 1 of them
    team_slot slots[2];             // band n is in slot n % 2
    std::atomic<uint64_t> bands;    // handed out so far
    std::atomic<bool> stopping;
    std::mutex lock;                // taken to sleep and to wake sleepers
    std::condition_variable wake;   // a band is there, or the team stops
    std::condition_variable done;   // a band is done, or left by the workers
};

namespace {

// About 50 to 100 microseconds of spinning.
const int SPINS = 4096;

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Wakes the threads that sleep on a condition, after its change. Taking
// the lock orders the wake-up after a sleeper's last look at the counters.
void wake_all(worker_team* team, std::condition_variable* condition) {
    { std::lock_guard<std::mutex> hold(team->lock); }
    condition->notify_all();
}

bool band_is_out(worker_team* team, uint64_t band) {
    return team->bands.load(std::memory_order_acquire) >= band || team->stopping.load(std::memory_order_acquire);
}

bool all_done(const team_slot& slot) {
    return slot.done.load(std::memory_order_acquire) == slot.chunks;
}

bool all_left(worker_team* team, const team_slot& slot) {
    return slot.left.load(std::memory_order_acquire) == team->size - 1;
}

// Takes a chunk of the slot's band and does it; false when none was left.
bool take_chunk(worker_team* team, team_slot* slot, int thread) {
    int chunk = slot->next.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= slot->chunks) return false;
    band_run_chunk(slot->job, chunk, thread);
    if (slot->done.fetch_add(1, std::memory_order_acq_rel) + 1 == slot->chunks) wake_all(team, &team->done);
    return true;
}

// Takes chunks of the slot's band until none is left.
void take_chunks(worker_team* team, team_slot* slot, int thread) {
    while (take_chunk(team, slot, thread)) {
    }
}

void work(worker_team* team, int thread) {
    for (uint64_t band = 1;; ++band) {
        for (int spin = 0; spin < SPINS && !band_is_out(team, band); ++spin) spin_pause();
        if (!band_is_out(team, band)) {
            std::unique_lock<std::mutex> hold(team->lock);
            while (!band_is_out(team, band)) team->wake.wait(hold);
        }
        if (team->stopping.load(std::memory_order_acquire)) return;
        team_slot* slot = &team->slots[band % 2];
        take_chunks(team, slot, thread);
        if (slot->left.fetch_add(1, std::memory_order_acq_rel) + 1 == team->size - 1) wake_all(team, &team->done);
    }
}

}  // namespace

worker_team* team_start(int threads) {
    worker_team* team = new worker_team;
    team->size = threads;
    for (team_slot& slot : team->slots) {
        slot.job = nullptr;
        slot.chunks = 0;
        slot.next.store(0);
        slot.done.store(0);
        slot.left.store(threads - 1);  // free
    }
    team->bands.store(0);
    team->stopping.store(false);
    team->threads = new std::thread[threads - 1];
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

// Waits, spinning first, until the slot's band is done (or left).
void wait_for(worker_team* team, const team_slot& slot, bool left) {
    for (int spin = 0; spin < SPINS; ++spin) {
        if (left ? all_left(team, slot) : all_done(slot)) return;
        spin_pause();
    }
    std::unique_lock<std::mutex> hold(team->lock);
    while (!(left ? all_left(team, slot) : all_done(slot))) team->done.wait(hold);
}

uint64_t team_hand_out(worker_team* team, const band_job* job, int chunks) {
    uint64_t band = team->bands.load(std::memory_order_relaxed) + 1;
    team_slot* slot = &team->slots[band % 2];
    wait_for(team, *slot, true);  // the band of two before has been left
    slot->job = job;
    slot->chunks = chunks;
    slot->next.store(0, std::memory_order_relaxed);
    slot->done.store(0, std::memory_order_relaxed);
    slot->left.store(0, std::memory_order_relaxed);
    team->bands.store(band, std::memory_order_release);
    wake_all(team, &team->wake);
    return band;
}

void team_finish(worker_team* team, uint64_t band) {
    team_slot* slot = &team->slots[band % 2];
    take_chunks(team, slot, 0);
    // While the band's last chunks are done elsewhere, chunks of the next
    // band, when it is out, rather than waiting idle.
    if (team->bands.load(std::memory_order_relaxed) > band) {
        team_slot* next = &team->slots[(band + 1) % 2];
        while (!all_done(*slot) && take_chunk(team, next, 0)) {
        }
    }
    wait_for(team, *slot, false);
}

void team_stop(worker_team* team) {
    team->stopping.store(true, std::memory_order_release);
    wake_all(team, &team->wake);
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
