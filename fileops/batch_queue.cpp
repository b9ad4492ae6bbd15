/*
 * Holds the batch's entries, the current entry, the next index, the counts and the page and job
 * under one mutex. The GUI thread fills it before a start, and the worker then takes entries and
 * records counts.
 */
#include "batch_queue.h"

void CBatchQueue::Reset() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    current_ = BatchEntry();
    nextIndex_ = 0;
    counts_ = BatchCounts();
    mode_ = BATCH_NONE;
    job_ = nullptr;
}

void CBatchQueue::Add(const std::string& path, int row, const std::string& kind) {
    std::lock_guard lock(mutex_);
    entries_.push_back({path, kind, row});
}

void CBatchQueue::SetJob(int mode, PgpJob* job) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
    job_ = job;
}

int CBatchQueue::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

PgpJob* CBatchQueue::job() const {
    std::lock_guard lock(mutex_);
    return job_;
}

// Past the end, current_ is left as it was, so further calls return the last entry again. Before
// any take, it is a default entry with row -1.
BatchEntry CBatchQueue::TakeNext(bool advance) {
    std::lock_guard lock(mutex_);
    if (nextIndex_ < entries_.size()) {
        current_ = entries_[nextIndex_];
        if (advance) ++nextIndex_;
    }
    return current_;
}

bool CBatchQueue::HasMore() const {
    std::lock_guard lock(mutex_);
    return nextIndex_ < entries_.size();
}

void CBatchQueue::Count(bool forward, bool ok) {
    std::lock_guard lock(mutex_);
    if (forward) {
        ++counts_.forwardCount;
        // Each counted file adds to its direction's total and to exactly one of ok or failed.
        ++(ok ? counts_.forwardOk : counts_.forwardFailed);
    } else {
        ++counts_.backwardCount;
        ++(ok ? counts_.backwardOk : counts_.backwardFailed);
    }
}

BatchCounts CBatchQueue::Counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

int CBatchQueue::Size() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(entries_.size());
}
