#pragma once
// Where the writer thread puts records: one SQLite file, or a shared server
// behind an outbox in the station's own SQLite file.
//
// A sink lives on the writer's thread.
#include "records/record.h"
#include "records/target.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace records {

class Store;
class PgDb;

class Sink {
public:
    virtual ~Sink() = default;
    // Stores the batch for good (locally at least) or throws DbError.
    virtual void write(const std::vector<Record>& batch) = 0;
    // Called when the queue is empty and now and then: sends what waits.
    virtual void idle() {}
    // Records not yet on the shared server.
    virtual int64_t pending() const { return 0; }
    // Why the shared server is not reachable; empty when it is (or none).
    virtual std::string serverProblem() const { return {}; }
    // Set when the store refuses writes (a newer schema).
    virtual std::string notice() const { return {}; }
};

class LocalSink final : public Sink {
public:
    explicit LocalSink(const std::string& path);
    ~LocalSink() override;
    void write(const std::vector<Record>& batch) override;
    std::string notice() const override;

private:
    std::unique_ptr<Store> store_;
};

// Every record goes into the local file and, in the same transaction, into
// its outbox under the record's uid; `idle` moves the outbox to the server
// in order, deleting an entry only after the server committed it. A resend
// after a crash between the two is harmless: the server keeps one row per uid.
class SharedSink final : public Sink {
public:
    SharedSink(const std::string& url, const std::string& localPath);
    ~SharedSink() override;
    void write(const std::vector<Record>& batch) override;
    void idle() override;
    int64_t pending() const override { return pending_; }
    std::string serverProblem() const override { return problem_; }
    std::string notice() const override;

    // Sends what waits now, whatever the retry pause; false while the
    // server cannot be reached. For tests and `kvst-records sync`.
    bool flush();

    // Seconds between attempts to reach a server that was down.
    double retrySeconds = 2.0;

private:
    bool connect();
    void countPending();

    std::string url_;
    std::unique_ptr<Store> local_;
    std::unique_ptr<Store> server_;
    PgDb* serverDb_ = nullptr;
    int64_t pending_ = 0;
    std::string problem_;
    double lastTry_ = -1e9;
};

// The sink for a target: a file, or a server with the default local file
// (or `localPath`) as its outbox.
std::unique_ptr<Sink> openSink(const Target& t, const std::string& localPath = {});

} // namespace records
