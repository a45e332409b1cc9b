// SPDX-License-Identifier: MIT
// Copies synced in a few threads of their own while the run goes on: a
// file system joins syncs that wait together into one write of its
// journal, where one after the other each would wait for its own.
#include "compactor/ktfcomp.h"

#include <system_error>

namespace {

void runSync(SyncJob &job) {
    job.ok = syncFile(job.file);
    job.systemError = job.ok ? 0 : lastSystemError();
    job.state = SyncJob::Done;
}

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
        SyncJob &job = *pool.queue.front();
        pool.queue.pop_front();
        job.state = SyncJob::Running;
        held.unlock();
        SyncJob result = job;
        runSync(result);
        held.lock();
        job = result;
        pool.done.notify_all();
    }
}

} // namespace

void startSync(SyncPool &pool, SyncJob &job) {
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
        runSync(job);
        return;
    }
    job.state = SyncJob::Queued;
    pool.queue.push_back(&job);
    pool.wake.notify_one();
}

void waitForSync(SyncPool &pool, SyncJob &job) {
    std::unique_lock<std::mutex> held(pool.lock);
    pool.done.wait(held, [&job] { return job.state == SyncJob::Done || job.state == SyncJob::None; });
}

void settleSync(SyncPool &pool, SyncJob &job) {
    std::unique_lock<std::mutex> held(pool.lock);
    if (job.state == SyncJob::Queued) {
        for (auto it = pool.queue.begin(); it != pool.queue.end(); ++it)
            if (*it == &job) {
                pool.queue.erase(it);
                break;
            }
        job.state = SyncJob::None;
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
