// The single queue of a file batch: the files a page queued, the counts of
// what became of them, and the passphrases entered while it runs. Pages
// fill it on the GUI thread while no batch runs; the batch worker takes from
// it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "passphrase_cache.h"

class PgpJob;

// Which page started the batch.
enum batch_mode { BATCH_NONE = 0, BATCH_FILE_PAGE = 1, BATCH_SIGN_PAGE = 2 };

struct BatchEntry {
    std::string path;
    std::string kind;  // file class name, e.g. "SIGNED-DETACH"
    int row = -1;      // list row on the page
};

// Forward: encrypted or signed; backward: decrypted or verified.
struct BatchCounts {
    int forwardCount = 0, forwardOk = 0, forwardFailed = 0;
    int backwardCount = 0, backwardOk = 0, backwardFailed = 0;
};

class CBatchQueue {
public:
    // Empties the entries and counts and forgets the mode and job; the
    // passphrase cache is left to the batch runner.
    void Reset();
    void Add(const std::string& path, int row, const std::string& kind);
    // The page and job of the batch about to start.
    void SetJob(int mode, PgpJob* job);
    int mode() const;
    PgpJob* job() const;

    // Makes entry nextIndex the current one, and with advance moves past it;
    // the current entry (an empty one when nothing was ever taken).
    BatchEntry TakeNext(bool advance);
    bool HasMore() const;
    // The number of entries.
    int Size() const;

    void Count(bool forward, bool ok);
    BatchCounts Counts() const;

    PassphraseCache& passphraseCache() { return passphraseCache_; }

private:
    mutable std::mutex mutex_;
    std::vector<BatchEntry> entries_;
    BatchEntry current_;
    size_t nextIndex_ = 0;
    BatchCounts counts_;
    int mode_ = BATCH_NONE;
    PgpJob* job_ = nullptr;
    PassphraseCache passphraseCache_;
};
