#pragma once
// The thread that stores records. Callers (the window thread, a poll) hand
// records over through a bounded queue and never wait: a full queue drops
// the record and counts it; a database that fails keeps the batch and tries
// again, and the failure shows in `status()`.
//
// submit() and status() from any thread; the sink lives on the writer thread.
#include "records/record.h"
#include "records/sink.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace records {

struct WriterStatus {
    uint64_t written = 0;     // records stored (locally at least)
    uint64_t dropped = 0;     // refused because the queue was full
    uint64_t failures = 0;    // failed attempts to store a batch
    size_t queued = 0;
    int64_t outbox = 0;       // stored locally, not yet on the shared server
    int64_t refused = 0;      // refused by the shared server for their data, kept aside
    std::string error;        // the last failure, empty once a write succeeds
    std::string server;       // why the shared server is out of reach
    std::string notice;       // the store refuses writes (newer schema)

    bool healthy() const { return dropped == 0 && refused == 0 && error.empty() && server.empty() && notice.empty(); }
    // One line for the window, empty when all is well.
    std::string text() const;
};

class RecordWriter {
public:
    using Opener = std::function<std::unique_ptr<Sink>()>;

    // The sink is opened on the writer thread (a server may be slow to
    // answer); an opener that throws is tried again after `retryMs`.
    explicit RecordWriter(Opener open, size_t capacity = 8192, int retryMs = 2000);
    // Stores what is queued (one attempt), then stops.
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    bool submit(Record r);
    WriterStatus status() const;
    // Waits until the queue is empty and the last batch stored or failed;
    // false on time-out. For tests and command-line programs.
    bool waitIdle(int timeoutMs);

private:
    void run();

    Opener open_;
    size_t capacity_;
    int retryMs_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<Record> queue_;
    bool stop_ = false;
    bool busy_ = false;
    WriterStatus status_;
    std::thread thread_;
};

} // namespace records
