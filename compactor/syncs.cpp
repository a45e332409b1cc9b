// SPDX-License-Identifier: MIT
// Copies synced in a few threads of their own while the run goes on: a
// file system joins syncs that wait together into one write of its
// journal, where one after the other each would wait for its own.
#include "compactor/syncs.h"

#include <system_error>

namespace {

// A thread of the pool: the jobs in their order, until the pool ends.
void runSyncs(SyncPool &pool) {
    blockInterruptsInThisThread();
    std::unique_lock<std::mutex> held(pool.lock);
    for (;;) {
        ++pool.idle;
        pool.wake.wait(held, [&pool] { return pool.ending || !pool.queue.empty(); });
        --pool.idle;
        if (pool.queue.empty())
            return;
        const SyncPool::Waiting next = pool.queue.front();
        pool.queue.pop_front();
        next.job->state = SyncJob::Running;
        held.unlock();
        const bool ok = syncFile(next.file);
        const int systemError = ok ? 0 : lastSystemError();
        held.lock();
        next.job->ok = ok;
        next.job->systemError = systemError;
        next.job->state = SyncJob::Done;
        pool.done.notify_all();
    }
}

} // namespace

void startSync(SyncPool &pool, SyncJob &job, NativeFile file) {
    std::unique_lock<std::mutex> held(pool.lock);
    // A thread more while all are busy, up to the pool's size. Where the
    // system has no room for one (a limit on the address space, say), the
    // sync waits here instead.
    if (pool.idle == 0 && pool.threads.size() < pool.size) {
        try {
            pool.threads.emplace_back([&pool] { runSyncs(pool); });
        } catch (const std::system_error &) {
        }
    }
    if (pool.threads.empty()) {
        held.unlock();
        job.ok = syncFile(file);
        job.systemError = job.ok ? 0 : lastSystemError();
        job.state = SyncJob::Done;
        return;
    }
    job.state = SyncJob::Queued;
    pool.queue.push_back({&job, file});
    pool.wake.notify_one();
}

void waitForSync(SyncPool &pool, SyncJob &job) {
    std::unique_lock<std::mutex> held(pool.lock);
    pool.done.wait(held, [&job] { return job.state == SyncJob::Done || job.state == SyncJob::Idle; });
}

void settleSync(SyncPool &pool, SyncJob &job) {
    std::unique_lock<std::mutex> held(pool.lock);
    if (job.state == SyncJob::Queued) {
        for (auto it = pool.queue.begin(); it != pool.queue.end(); ++it)
            if (it->job == &job) {
                pool.queue.erase(it);
                break;
            }
        job.state = SyncJob::Idle;
        return;
    }
    // A sync under way holds the file's descriptor: it may be closed, and
    // its number taken again, only once the sync has returned.
    pool.done.wait(held, [&job] { return job.state != SyncJob::Running; });
}

SyncPool::~SyncPool() {
    {
        std::lock_guard<std::mutex> held(lock);
        ending = true;
    }
    wake.notify_all();
    for (std::thread &thread : threads)
        thread.join();
}
