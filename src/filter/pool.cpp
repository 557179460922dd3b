// The pool's threads sleep until a batch is handed out, then take its job
// numbers one at a time from one counter. The counter's word also holds the
// batch's number, so that a thread that wakes late, once its batch is done
// and another is out, takes nothing of the new one by the old one's job.
#include "pool.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "plivan.h"

namespace {

// A batch's word: its number in the high half, the next job in the low.
const int BATCH_SHIFT = 32;
const uint64_t JOB_MASK = 0xffffffffu;

// A thread that waits spins this many pauses (some tens of microseconds)
// before it sleeps: waking a sleeping thread costs tens of microseconds, on
// a virtual machine up to half a millisecond, about what a batch takes.
const int SPINS = 4096;

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

struct job_pool {
    int size;              // threads, the caller's included
    std::thread* threads;  // size - 1 of them
    std::mutex lock;
    std::condition_variable wake;  // a batch is out, or the pool stops
    std::condition_variable done;  // the batch is done
    // The batch out: written under the lock before its word.
    uint64_t batch;
    pool_job job;
    void* arg;
    int count;
    std::atomic<uint64_t> word;
    std::atomic<int> finished;  // jobs of the batch done
    bool stopping;
};

namespace {

// Takes jobs of the batch numbered batch while it has some left.
void take_jobs(job_pool* pool, uint64_t batch, pool_job job, void* arg, int count, int thread) {
    uint64_t seen = pool->word.load(std::memory_order_acquire);
    for (;;) {
        if (seen >> BATCH_SHIFT != (batch & JOB_MASK)) return;
        const int next = static_cast<int>(seen & JOB_MASK);
        if (next >= count) return;
        if (!pool->word.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        // The batch cannot be done, nor another handed out, before this job.
        job(arg, next, thread);
        if (pool->finished.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            std::lock_guard<std::mutex> hold(pool->lock);
            pool->done.notify_all();
        }
        seen = pool->word.load(std::memory_order_acquire);
    }
}

void work(job_pool* pool, int thread) {
    uint64_t seen = 0;
    for (;;) {
        for (int spin = 0; spin < SPINS && (pool->word.load(std::memory_order_acquire) >> BATCH_SHIFT) == (seen & JOB_MASK);
             ++spin)
            spin_pause();
        pool_job job;
        void* arg;
        int count;
        {
            std::unique_lock<std::mutex> hold(pool->lock);
            while (pool->batch == seen && !pool->stopping) pool->wake.wait(hold);
            if (pool->stopping) return;
            seen = pool->batch;
            job = pool->job;
            arg = pool->arg;
            count = pool->count;
        }
        take_jobs(pool, seen, job, arg, count, thread);
    }
}

}  // namespace

job_pool* pool_start(int threads) {
    job_pool* pool = new job_pool;
    pool->size = threads;
    pool->batch = 0;
    pool->job = nullptr;
    pool->arg = nullptr;
    pool->count = 0;
    pool->word.store(0);
    pool->finished.store(0);
    pool->stopping = false;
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

void pool_begin(job_pool* pool, pool_job job, void* arg, int count) {
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->batch += 1;
        pool->job = job;
        pool->arg = arg;
        pool->count = count;
        pool->finished.store(0, std::memory_order_relaxed);
        pool->word.store((pool->batch & JOB_MASK) << BATCH_SHIFT, std::memory_order_release);
    }
    pool->wake.notify_all();
}

void pool_finish(job_pool* pool) {
    take_jobs(pool, pool->batch, pool->job, pool->arg, pool->count, 0);
    for (int spin = 0; spin < SPINS && pool->finished.load(std::memory_order_acquire) < pool->count; ++spin)
        spin_pause();
    std::unique_lock<std::mutex> hold(pool->lock);
    while (pool->finished.load(std::memory_order_acquire) < pool->count) pool->done.wait(hold);
}

void pool_stop(job_pool* pool) {
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->stopping = true;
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
