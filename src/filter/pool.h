// A pool of threads that runs numbered jobs for the thread that made it,
// as FFmpeg's slice threads do: the caller hands it a batch (one job
// function, an argument and a count), and the pool's threads and the caller
// take the job numbers 0 to count - 1, each number once, whichever thread
// is free. Several batches may be out at a time, so that the caller can
// hand out the next while the last jobs of one are still being done. It
// knows nothing of what the jobs do.
#ifndef POOL_H
#define POOL_H

#include <cstdint>

struct job_pool;

// Does job number job of the batch with arg, on thread number thread (0 for
// the caller, 1 to the pool's size less 1 for the pool's own).
typedef void (*pool_job)(void* arg, int job, int thread);

// Batches out at a time at most, and jobs a batch has at most.
const int POOL_BATCHES = 8;
const int POOL_MOST_JOBS = 0xffff;

// Starts threads - 1 threads (threads is 2 or more); with the caller they
// make the pool. Ends the run if a thread cannot be started.
job_pool* pool_start(int threads);
int pool_size(const job_pool* pool);

// Hands out a batch of count jobs (1 to POOL_MOST_JOBS) and returns its
// number at once: the pool's threads take its jobs once those of the
// batches before are taken. Fewer than POOL_BATCHES batches may be out
// when it is called.
uint64_t pool_begin(job_pool* pool, pool_job job, void* arg, int count);
// Takes jobs, of the batch given first and then of later ones, until every
// job of the batch is done. The caller finishes its batches in the order it
// handed them out.
void pool_finish(job_pool* pool, uint64_t batch);

// The same, but taking jobs of that batch alone: for long jobs (a whole
// frame each), where a job of a later batch would hold the caller up.
void pool_wait(job_pool* pool, uint64_t batch);

// Ends the threads and frees the pool. No batch may be out.
void pool_stop(job_pool* pool);

// The number of processors this process may run on (one at least).
int processors_available();

#endif
