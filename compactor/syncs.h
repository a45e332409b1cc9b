// SPDX-License-Identifier: MIT
// A few threads that sync the copies of a run's matches in flight, each
// started when the others are busy, up to the pool's size.
#ifndef KTF_SYNCS_H
#define KTF_SYNCS_H

#include "platform/platform.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// The sync of one copy: Idle until it is handed to a pool (and again once it
// is taken back), Done with its result.
struct SyncJob {
    enum State { Idle, Queued, Running, Done };
    State state = Idle;
    bool ok = false;
    int systemError = 0;
};

struct SyncPool {
    // A job handed to the pool and not yet started, with the file it syncs:
    // the file stays the caller's.
    struct Waiting {
        SyncJob *job;
        NativeFile file;
    };

    std::size_t size = 1;
    std::mutex lock;
    std::condition_variable wake; // a job came, or the pool ends
    std::condition_variable done; // a job finished
    std::deque<Waiting> queue;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    bool ending = false;

    SyncPool() = default;
    SyncPool(const SyncPool &) = delete;
    SyncPool &operator=(const SyncPool &) = delete;
    ~SyncPool();
};

// Syncs `file` in the pool's order: the caller keeps it open until the job
// is Done or settled.
void startSync(SyncPool &pool, SyncJob &job, NativeFile file);
// Waits until the job is done.
void waitForSync(SyncPool &pool, SyncJob &job);
// Takes back a job not yet started, or waits for one under way: the file
// is the caller's again. Nothing for a job that is Idle or Done.
void settleSync(SyncPool &pool, SyncJob &job);

#endif
