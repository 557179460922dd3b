// The team of threads that share the rows of an image. The thread that
// reads and writes hands out bands of rows, cut into chunks; the other
// threads take chunks of the bands one after another, in order, and the
// handing thread joins in when it has no band to read or write. So the
// reading and writing overlap the work on the bands, and the workers go on
// from one band to the next without waiting. The threads share nothing but
// the bands: each chunk writes its own rows, and each thread its own counts.
//
// TEAM_SLOTS bands at most are out at a time, one in each slot. A slot is
// taken again once its band is done, whatever the workers are doing: a
// worker takes a chunk by moving the slot's counter on, a word that also
// holds the band's number, so a worker that comes late to a band finds the
// slot holding another and goes on. The handing thread never waits for a
// worker that is asleep or not running, only for chunks a worker has taken.
//
// Raw 8-bit rows go another way, as a relay: the band handed out is the
// whole image, each of its chunks a band of rows that the thread taking it
// reads from the input itself (from a file all at once, from a pipe taking
// turns) and does in its band's slot; a done band is written, in order,
// by whichever thread finds it next to write. The rows then stay in the
// cache of the processor that does them; handed from a reading thread to
// another, most of the other's time went in fetching them from the first
// one's cache.
//
// Waking a sleeping thread costs tens of microseconds, on a virtual machine
// up to half a millisecond, while a band takes a tenth of a millisecond to a
// millisecond: so a thread that waits first spins a little while on the
// counters, and only then sleeps.
#include "filter.h"

#include <pthread.h>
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

// A slot's word: the low 32 bits of its band's number, the band's count
// of chunks, and the next chunk to take, so that one compare-and-swap both
// checks the band and takes the chunk.
const int BAND_SHIFT = 32;
const int CHUNKS_SHIFT = 16;
const uint64_t CHUNK_MASK = 0xffff;

uint64_t slot_word(uint64_t band, int chunks) {
    return (band & 0xffffffffu) << BAND_SHIFT | static_cast<uint64_t>(chunks) << CHUNKS_SHIFT;
}

// How long a thread spins for a turn of each kind before it sleeps, a
// cache line each so that threads do not slow each other down.
struct alignas(64) thread_spins {
    int turn[TEAM_TURNS];
};

struct team_slot {
    std::atomic<uint64_t> word;
    const band_job* job;    // written before the word; read by who takes a chunk
    int chunks;             // the handing thread's own copy
    std::atomic<int> done;  // chunks done
};

}  // namespace

struct worker_team {
    int size;                       // threads, the handing one included
    std::thread* threads;           // size - 1 of them
    team_slot slots[TEAM_SLOTS];    // band n is in slot n % TEAM_SLOTS
    std::atomic<uint64_t> bands;    // handed out so far
    std::atomic<bool> stopping;
    std::mutex lock;                // taken to sleep and to wake sleepers
    std::condition_variable wake;   // a band is there, or the team stops
    std::condition_variable done;   // a band is done
    // Turns taken in order by threads that read or write the streams
    // themselves, counted from the last reset.
    std::atomic<uint64_t> turns[TEAM_TURNS];
    std::condition_variable turn;   // a turn was passed on
    thread_spins* spins;            // each thread's, for the turns
    // For each slot of a relay, its band's number plus 1 once done; and
    // whether a thread is writing bands out.
    std::atomic<uint64_t> ready[TEAM_SLOTS];
    std::atomic<bool> writing;
    // The processors the program may use, where they could be read: each
    // worker is first sent away from the handing thread's, and takes them
    // all back once it runs, after placed has reached its number.
    bool place;
    cpu_set_t allowed;
    std::atomic<int> placed;
};

namespace {

// About 50 to 100 microseconds of spinning.
const int SPINS = 4096;
const int LEAST_SPINS = SPINS / 64;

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

// Waits, spinning first, until the slot's band is done.
void wait_for(worker_team* team, const team_slot& slot) {
    for (int spin = 0; spin < SPINS; ++spin) {
        if (all_done(slot)) return;
        spin_pause();
    }
    std::unique_lock<std::mutex> hold(team->lock);
    while (!all_done(slot)) team->done.wait(hold);
}

// Takes a chunk of the band and does it; false when none was left, the
// band's slot holds another band now (so this one is done), or the thread
// is to take no more of the band.
bool take_chunk(worker_team* team, uint64_t band, int thread) {
    team_slot* slot = &team->slots[band % TEAM_SLOTS];
    const uint64_t tag = slot_word(band, 0) >> BAND_SHIFT;
    uint64_t seen = slot->word.load(std::memory_order_acquire);
    int chunk, chunks;
    do {
        if (seen >> BAND_SHIFT != tag) return false;
        chunk = static_cast<int>(seen & CHUNK_MASK);
        chunks = static_cast<int>(seen >> CHUNKS_SHIFT & CHUNK_MASK);
        if (chunk >= chunks) return false;
    } while (!slot->word.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel,
                                                std::memory_order_acquire));
    // The band cannot be done, nor its slot taken again, before this chunk is.
    const bool more = band_run_chunk(slot->job, chunk, thread);
    if (slot->done.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) wake_all(team, &team->done);
    return more;
}

// Takes chunks of the band until none is left.
void take_chunks(worker_team* team, uint64_t band, int thread) {
    while (take_chunk(team, band, thread)) {
    }
}

void work(worker_team* team, int thread) {
    if (team->place) {
        while (team->placed.load(std::memory_order_acquire) < thread) spin_pause();
        pthread_setaffinity_np(pthread_self(), sizeof team->allowed, &team->allowed);
    }
    // How long to spin for the next band: halved each time spinning was in
    // vain, doubled each time it paid. When the reading thread waits on its
    // input (a pipe that a busy producer fills), waits are long, and a
    // spinning worker only takes the processor the producer needs.
    int spins = SPINS;
    for (uint64_t band = 1;; ++band) {
        if (!band_is_out(team, band)) {
            int spin = 0;
            while (spin < spins && !band_is_out(team, band)) {
                spin_pause();
                ++spin;
            }
            if (band_is_out(team, band)) {
                spins = spins < SPINS ? spins * 2 : SPINS;
            } else {
                spins = spins > LEAST_SPINS ? spins / 2 : LEAST_SPINS;
                std::unique_lock<std::mutex> hold(team->lock);
                while (!band_is_out(team, band)) team->wake.wait(hold);
            }
        }
        if (team->stopping.load(std::memory_order_acquire)) return;
        // Bands whose slots were taken again meanwhile are done.
        const uint64_t out = team->bands.load(std::memory_order_acquire);
        if (out >= band + TEAM_SLOTS) band = out - TEAM_SLOTS + 1;
        take_chunks(team, band, thread);
    }
}

// A new thread may start on the processor of the thread that made it, and
// wait there until the scheduler moves it: on some virtual machines for
// milliseconds, while the handing thread does alone the work it was made
// for. So it is sent to the other processors the program may use.
void place_worker(const worker_team* team, std::thread* worker) {
    cpu_set_t others = team->allowed;
    const int here = sched_getcpu();
    if (here < 0 || here >= CPU_SETSIZE) return;
    CPU_CLR(here, &others);
    if (CPU_COUNT(&others) > 0) pthread_setaffinity_np(worker->native_handle(), sizeof others, &others);
}

}  // namespace

worker_team* team_start(int threads) {
    worker_team* team = new worker_team;
    team->size = threads;
    for (team_slot& slot : team->slots) {
        slot.word.store(0);
        slot.job = nullptr;
        slot.chunks = 0;
        slot.done.store(0);
    }
    team->bands.store(0);
    team->stopping.store(false);
    team_reset_turns(team);
    team->place = sched_getaffinity(0, sizeof team->allowed, &team->allowed) == 0;
    team->placed.store(0);
    team->spins = new thread_spins[threads];
    for (int k = 0; k < threads; ++k)
        for (int& spins : team->spins[k].turn) spins = SPINS;
    team->threads = new std::thread[threads - 1];
    for (int k = 1; k < threads; ++k) {
        try {
            team->threads[k - 1] = std::thread(work, team, k);
            if (team->place) {
                place_worker(team, &team->threads[k - 1]);
                team->placed.store(k, std::memory_order_release);
            }
        } catch (const std::system_error& e) {
            std::string text = "cannot start thread " + std::to_string(k + 1) + " of " + std::to_string(threads) +
                               ": " + e.what();
            pm_error(text.c_str());
        }
    }
    return team;
}

void team_reset_turns(worker_team* team) {
    for (std::atomic<uint64_t>& turn : team->turns) turn.store(0, std::memory_order_relaxed);
    for (std::atomic<uint64_t>& ready : team->ready) ready.store(0, std::memory_order_relaxed);
    team->writing.store(false, std::memory_order_relaxed);
}

// One thread writes at a time: the one that finds the next band to write
// done and takes the writing over. Having written what was done, it lets
// the writing go and looks again, since a band done meanwhile was left to
// it by a thread that found it writing. (Sequentially consistent, so that
// a band marked done and the writing let go are seen in one order by all.)
void team_write_in_order(worker_team* team, const band_job* job, uint64_t n) {
    std::atomic<uint64_t>& next = team->turns[TURN_WRITE];
    team->ready[n % TEAM_SLOTS].store(n + 1);
    for (;;) {
        uint64_t band = next.load();
        if (team->ready[band % TEAM_SLOTS].load() != band + 1) return;
        bool idle = false;
        if (!team->writing.compare_exchange_strong(idle, true)) return;
        for (band = next.load(); team->ready[band % TEAM_SLOTS].load() == band + 1; ++band) {
            relay_write_band(job, static_cast<int>(band));
            next.store(band + 1);
            wake_all(team, &team->turn);
        }
        team->writing.store(false);
    }
}

// Spinning for a turn is halved each time it was in vain and doubled each
// time it paid, as for the next band: reading from a pipe, the thread whose
// turn it is may wait long for the program before, which needs the
// processor that spinning would take.
void team_await_turn(worker_team* team, int which, uint64_t n, int thread) {
    const std::atomic<uint64_t>& turn = team->turns[which];
    int& spins = team->spins[thread].turn[which];
    for (int spin = 0; spin < spins; ++spin) {
        if (turn.load(std::memory_order_acquire) >= n) {
            spins = spins < SPINS ? spins * 2 : SPINS;
            return;
        }
        spin_pause();
    }
    if (turn.load(std::memory_order_acquire) >= n) return;
    spins = spins > LEAST_SPINS ? spins / 2 : LEAST_SPINS;
    std::unique_lock<std::mutex> hold(team->lock);
    while (turn.load(std::memory_order_acquire) < n) team->turn.wait(hold);
}

void team_pass_turn(worker_team* team, int which) {
    team->turns[which].fetch_add(1, std::memory_order_acq_rel);
    wake_all(team, &team->turn);
}

int team_size(const worker_team* team) {
    return team->size;
}

uint64_t team_hand_out(worker_team* team, const band_job* job, int chunks) {
    uint64_t band = team->bands.load(std::memory_order_relaxed) + 1;
    team_slot* slot = &team->slots[band % TEAM_SLOTS];
    // The band TEAM_SLOTS before is done: the caller has finished it. A
    // worker still looking at it sees the new number and lets it be.
    slot->job = job;
    slot->chunks = chunks;
    slot->done.store(0, std::memory_order_relaxed);
    slot->word.store(slot_word(band, chunks), std::memory_order_release);
    team->bands.store(band, std::memory_order_release);
    wake_all(team, &team->wake);
    return band;
}

bool team_take_chunk(worker_team* team, uint64_t band) {
    return take_chunk(team, band, 0);
}

bool team_band_done(worker_team* team, uint64_t band) {
    return all_done(team->slots[band % TEAM_SLOTS]);
}

void team_wait(worker_team* team, uint64_t band) {
    wait_for(team, team->slots[band % TEAM_SLOTS]);
}

void team_stop(worker_team* team) {
    team->stopping.store(true, std::memory_order_release);
    wake_all(team, &team->wake);
    for (int k = 0; k < team->size - 1; ++k) team->threads[k].join();
    delete[] team->threads;
    delete[] team->spins;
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
