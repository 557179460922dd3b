// The pool keeps the batches out in POOL_BATCHES slots, batch n in slot
// n % POOL_BATCHES. A slot's word holds its batch's number, its count of
// jobs and the next job to take, so that one compare-and-swap both checks
// the batch and takes the job: a thread that comes late to a slot that now
// holds a newer batch takes nothing by the old one's number. A slot is
// taken again only once its batch is finished, all of its jobs done.
//
// The threads take the jobs of the oldest batch first. One that finds none
// spins a while (waking a sleeping thread costs tens of microseconds, on a
// virtual machine up to half a millisecond), then sleeps until a batch is
// handed out. The caller, waiting for a batch, takes jobs of the later ones
// meanwhile, so that a thread held up in a job costs it no more than that.
#include "pool.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "plivan.h"

namespace {

// A slot's word: the low 32 bits of its batch's number, the batch's count
// of jobs and the next job to take.
const int BATCH_SHIFT = 32;
const int COUNT_SHIFT = 16;
const uint64_t JOB_MASK = 0xffff;
static_assert(POOL_MOST_JOBS == JOB_MASK, "a batch's count and next job take 16 bits each of its word");

uint64_t batch_tag(uint64_t batch) {
    return batch & 0xffffffffu;
}

// About 50 to 100 microseconds of spinning.
const int SPINS = 256;

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

struct pool_slot {
    std::atomic<uint64_t> word;
    // Written before the word; read by a thread once it has taken a job.
    pool_job job;
    void* arg;
    std::atomic<int> done;  // jobs done
};

}  // namespace

struct job_pool {
    int size;              // threads, the caller's included
    std::thread* threads;  // size - 1 of them
    pool_slot slots[POOL_BATCHES];
    std::atomic<uint64_t> handed;  // batches handed out so far, numbered from 1
    std::atomic<bool> stopping;
    std::mutex lock;               // taken to sleep and to wake sleepers
    std::condition_variable wake;  // a batch is out, or the pool stops
    std::condition_variable done;  // a batch is done
    // The caller's own: batches finished, and the counts of those out.
    uint64_t finished;
    int counts[POOL_BATCHES];
};

namespace {

// Wakes the threads that sleep on a condition, after its change. Taking
// the lock orders the wake-up after a sleeper's last look.
void wake_all(job_pool* pool, std::condition_variable* condition) {
    { std::lock_guard<std::mutex> hold(pool->lock); }
    condition->notify_all();
}

// Takes a job of batch number batch and does it; false when the batch has
// none left to take.
bool take_job(job_pool* pool, uint64_t batch, int thread) {
    pool_slot& slot = pool->slots[batch % POOL_BATCHES];
    uint64_t word = slot.word.load(std::memory_order_acquire);
    int job, count;
    do {
        if (word >> BATCH_SHIFT != batch_tag(batch)) return false;
        count = static_cast<int>((word >> COUNT_SHIFT) & JOB_MASK);
        job = static_cast<int>(word & JOB_MASK);
        if (job >= count) return false;
    } while (!slot.word.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire));
    // The batch cannot be finished, nor its slot taken again, before this job.
    slot.job(slot.arg, job, thread);
    if (slot.done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) wake_all(pool, &pool->done);
    return true;
}

// Takes a job of the oldest batch out that has one; false when none has.
bool take_any(job_pool* pool, uint64_t from, int thread) {
    const uint64_t handed = pool->handed.load(std::memory_order_acquire);
    const uint64_t oldest = handed > POOL_BATCHES ? handed - POOL_BATCHES + 1 : 1;
    for (uint64_t batch = from > oldest ? from : oldest; batch <= handed; ++batch)
        if (take_job(pool, batch, thread)) return true;
    return false;
}

void work(job_pool* pool, int thread) {
    for (;;) {
        if (take_any(pool, 1, thread)) continue;
        const uint64_t seen = pool->handed.load(std::memory_order_acquire);
        if (take_any(pool, 1, thread)) continue;
        for (int spin = 0; spin < SPINS && pool->handed.load(std::memory_order_acquire) == seen; ++spin) spin_pause();
        std::unique_lock<std::mutex> hold(pool->lock);
        while (pool->handed.load(std::memory_order_acquire) == seen && !pool->stopping.load(std::memory_order_acquire))
            pool->wake.wait(hold);
        if (pool->stopping.load(std::memory_order_acquire)) return;
    }
}

bool batch_done(job_pool* pool, uint64_t batch) {
    const int slot = static_cast<int>(batch % POOL_BATCHES);
    return pool->slots[slot].done.load(std::memory_order_acquire) == pool->counts[slot];
}

}  // namespace

job_pool* pool_start(int threads) {
    job_pool* pool = new job_pool;
    pool->size = threads;
    for (pool_slot& slot : pool->slots) {
        slot.word.store(0);
        slot.job = nullptr;
        slot.arg = nullptr;
        slot.done.store(0);
    }
    pool->handed.store(0);
    pool->stopping.store(false);
    pool->finished = 0;
    for (int& count : pool->counts) count = 0;
    pool->threads = new std::thread[threads - 1];
    for (int k = 1; k < threads; ++k) {
        try {
            pool->threads[k - 1] = std::thread(work, pool, k);
        } catch (const std::system_error& e) {
            std::string text = "cannot start thread " + std::to_string(k + 1) + " of " + std::to_string(threads) +
                               ": " + e.what();
            pm_error(text.c_str());
        }
    }
    return pool;
}

int pool_size(const job_pool* pool) {
    return pool->size;
}

uint64_t pool_begin(job_pool* pool, pool_job job, void* arg, int count) {
    const uint64_t batch = pool->handed.load(std::memory_order_relaxed) + 1;
    if (batch > pool->finished + POOL_BATCHES || count < 1 || count > POOL_MOST_JOBS)
        pm_error("internal error: a batch handed to the pool past its bounds");
    const int at = static_cast<int>(batch % POOL_BATCHES);
    pool_slot& slot = pool->slots[at];
    slot.job = job;
    slot.arg = arg;
    slot.done.store(0, std::memory_order_relaxed);
    pool->counts[at] = count;
    slot.word.store(batch_tag(batch) << BATCH_SHIFT | static_cast<uint64_t>(count) << COUNT_SHIFT,
                    std::memory_order_release);
    pool->handed.store(batch, std::memory_order_release);
    wake_all(pool, &pool->wake);
    return batch;
}

void pool_finish(job_pool* pool, uint64_t batch) {
    while (!batch_done(pool, batch)) {
        if (take_job(pool, batch, 0) || take_any(pool, batch + 1, 0)) continue;
        // The batch's last jobs are being done elsewhere.
        for (int spin = 0; spin < SPINS && !batch_done(pool, batch); ++spin) spin_pause();
        std::unique_lock<std::mutex> hold(pool->lock);
        while (!batch_done(pool, batch)) pool->done.wait(hold);
    }
    pool->finished = batch;
}

void pool_wait(job_pool* pool, uint64_t batch) {
    while (!batch_done(pool, batch)) {
        if (take_job(pool, batch, 0)) continue;
        for (int spin = 0; spin < SPINS && !batch_done(pool, batch); ++spin) spin_pause();
        std::unique_lock<std::mutex> hold(pool->lock);
        while (!batch_done(pool, batch)) pool->done.wait(hold);
    }
    pool->finished = batch;
}

void pool_stop(job_pool* pool) {
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->stopping.store(true, std::memory_order_release);
    }
    pool->wake.notify_all();
    for (int k = 0; k < pool->size - 1; ++k) pool->threads[k].join();
    delete[] pool->threads;
    delete pool;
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
