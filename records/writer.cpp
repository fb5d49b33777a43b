#include "records/writer.h"

#include "records/db.h"

#include <chrono>
#include <vector>

namespace records {

std::string WriterStatus::text() const
{
    std::string t;
    const auto add = [&t](const std::string& s) {
        if (!t.empty())
            t += "; ";
        t += s;
    };
    if (!notice.empty())
        add(notice);
    if (!error.empty())
        add("Records not stored: " + error);
    if (dropped)
        add(std::to_string(dropped) + " records dropped (queue full)");
    if (!server.empty())
        add(std::to_string(outbox) + " records wait for the shared store: " + server);
    if (refused)
        add(std::to_string(refused) + " records refused by the shared store (kvst-records outbox says why)");
    return t;
}

RecordWriter::RecordWriter(Opener open, size_t capacity, int retryMs)
    : open_(std::move(open)), capacity_(capacity), retryMs_(retryMs)
{
    thread_ = std::thread([this] { run(); });
}

RecordWriter::~RecordWriter()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool RecordWriter::submit(Record r)
{
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= capacity_) {
            ++status_.dropped;
            return false;
        }
        queue_.push_back(std::move(r));
        status_.queued = queue_.size();
    }
    wake_.notify_one();
    return true;
}

WriterStatus RecordWriter::status() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

bool RecordWriter::waitIdle(int timeoutMs)
{
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return queue_.empty() && !busy_; });
}

void RecordWriter::run()
{
    std::unique_ptr<Sink> sink;
    std::vector<Record> batch;
    // A sink's own periodic work (the outbox) runs this often while idle.
    const auto tick = std::chrono::milliseconds(500);
    for (;;) {
        bool stopping;
        {
            std::unique_lock lock(mutex_);
            if (batch.empty())
                wake_.wait_for(lock, tick, [this] { return stop_ || !queue_.empty(); });
            if (batch.empty() || stop_) {
                // Whole queue in one transaction: a burst costs one commit.
                while (!queue_.empty()) {
                    batch.push_back(std::move(queue_.front()));
                    queue_.pop_front();
                }
                status_.queued = 0;
            }
            stopping = stop_;
            busy_ = !batch.empty();
            if (!busy_)
                idle_.notify_all();
        }
        std::string error, notice, server;
        int64_t outbox = 0, refused = 0;
        bool stored = false;
        try {
            if (!sink)
                sink = open_();
            if (!batch.empty()) {
                sink->write(batch);
                stored = true;
            } else {
                sink->idle();
            }
            notice = sink->notice();
            server = sink->serverProblem();
            outbox = sink->pending();
            refused = sink->refused();
        } catch (const std::exception& e) {
            error = e.what();
            // A broken connection or file is opened afresh next time.
            sink.reset();
        }
        {
            std::lock_guard lock(mutex_);
            if (stored) {
                status_.written += batch.size();
                batch.clear();
            }
            if (!error.empty())
                ++status_.failures;
            status_.error = error;
            status_.notice = notice;
            status_.server = server;
            status_.outbox = outbox;
            status_.refused = refused;
            busy_ = !batch.empty();
            if (!busy_ && queue_.empty())
                idle_.notify_all();
        }
        if (stopping)
            return;  // one attempt at what was queued, then out
        if (!error.empty()) {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(retryMs_), [this] { return stop_; });
        }
    }
}

} // namespace records
