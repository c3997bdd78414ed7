// Jobs run side by side on a few threads, their results taken in the order
// the jobs were given: what a command prints comes out exactly as one
// thread would print it, however the jobs finish.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>

// The most threads a command runs its jobs on: each job may hold a worker
// child and its reader thread, in a 32-bit process.
constexpr uint32_t MaxJobThreads = 64;

// The processors this machine has, at least 1.
uint32_t ProcessorCount();

// Calls `run(i)` for every i below `count` on up to `threads` threads (1:
// on this one), and `take(i)` on this thread for each i in order, as soon
// as run(i) and every take before it are done. A slow or hung job holds up
// only the takes after it, never another job's run. A job or take that
// throws ends the takes there; its exception is thrown again once every
// thread has ended.
void RunOrderedJobs(size_t count, uint32_t threads, const std::function<void(size_t)> &run,
                    const std::function<void(size_t)> &take);
