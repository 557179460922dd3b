// A pool of threads that runs numbered jobs for the thread that made it,
// as FFmpeg's slice threads do: the caller hands it one job function, an
// argument and a count, and the pool's threads and the caller take the job
// numbers 0 to count - 1, each number once, whichever thread is free. It
// knows nothing of what the jobs do.
#ifndef POOL_H
#define POOL_H

struct job_pool;

// Does job number job of the batch with arg, on thread number thread (0 for
// the caller, 1 to the pool's size less 1 for the pool's own).
typedef void (*pool_job)(void* arg, int job, int thread);

// Starts threads - 1 threads (threads is 2 or more); with the caller they
// make the pool. Ends the run if a thread cannot be started.
job_pool* pool_start(int threads);
int pool_size(const job_pool* pool);

// Hands out a batch of count jobs (1 or more) and returns at once: the
// pool's threads start on it while the caller does something else. One
// batch is out at a time.
void pool_begin(job_pool* pool, pool_job job, void* arg, int count);
// Takes jobs of the batch out until none is left, then waits until every
// job of it is done.
void pool_finish(job_pool* pool);

// Ends the threads and frees the pool. No batch may be out.
void pool_stop(job_pool* pool);

// The number of processors this process may run on (one at least).
int processors_available();

#endif
