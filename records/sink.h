#pragma once
// Where the writer thread puts records: one SQLite file, or a shared server
// behind an outbox in the station's own SQLite file.
//
// A sink lives on the writer's thread.
#include "records/record.h"
#include "records/target.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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
    // Records the shared server refused for good (their data), kept aside.
    virtual int64_t refused() const { return 0; }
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
    Store& store() { return *store_; }

private:
    std::unique_ptr<Store> store_;
};

// Every record goes into the local file and, in the same transaction, into
// its outbox under the record's uid and the address of its store (a long
// run as its head and parts of a bounded number of values); `idle`
// moves this store's entries to the server in order, deleting an entry (by
// its uid) only after the server committed it. A resend after a crash
// between the two is harmless: the server keeps one row per uid. Several
// programs may share the local file, each sending to its own store.
class SharedSink final : public Sink {
public:
    SharedSink(const std::string& url, const std::string& localPath);
    ~SharedSink() override;
    void write(const std::vector<Record>& batch) override;
    void idle() override;
    int64_t pending() const override { return pending_; }
    int64_t refused() const override { return refused_; }
    std::string serverProblem() const override { return problem_; }
    std::string notice() const override;

    // Sends what waits for this store now, whatever the pause between
    // attempts; true when nothing waits afterwards. Only a server's refusal
    // of the data itself (a value out of range, a broken constraint) sets
    // an entry aside; any other failure (server gone or read-only, a
    // deadlock, a time-out) leaves it waiting, tried again after a pause
    // that doubles up to `maxRetrySeconds`.
    bool flush();

    enum class Reach {
        ok,         // connected, the store takes records
        down,       // no answer (or not taking connections yet): records wait locally
        refusesUs,  // it answers but will not take ours (login, database, newer schema)
    };
    // Connects now and says how the store stands; serverProblem() says why.
    Reach reach();
    // The record is still in the outbox, waiting for this store.
    bool waits(std::string_view uid);
    const std::string& localPath() const { return localPath_; }
    // How long the station's file is waited for when another program holds it.
    void setBusyWait(int ms);

    // Pause after a failed attempt; it doubles with each further failure.
    double retrySeconds = 2.0;
    double maxRetrySeconds = 60.0;
    int statementTimeoutMs = 10000;
    // Entries written before each entry named its store: sent only where a
    // person says (kvst-records sync --records URL).
    bool adoptUnaddressed = false;
    // Runs after the server committed a chunk, before the local entries go.
    std::function<void()> afterServerCommit;
    // The most values this sink held decoded at once, queueing or sending
    // (a part of a long run, or the entries of the old single form).
    size_t mostValuesHeld() const { return mostHeld_; }

private:
    void queueInParts(const Run& run);
    void held(size_t values);
    bool connect();
    bool giveUp(const std::string& why);
    void count();

    std::string url_;
    std::string key_;
    std::string localPath_;
    std::unique_ptr<Store> local_;
    std::unique_ptr<Store> server_;
    PgDb* serverDb_ = nullptr;
    int64_t pending_ = 0;
    int64_t refused_ = 0;
    std::string problem_;
    bool loginFailed_ = false;
    double nextTry_ = 0;
    double delay_ = 0;
    size_t mostHeld_ = 0;
};

// One entry of a station's outbox, for `kvst-records outbox`.
struct OutboxEntry {
    std::string uid;
    std::string store;    // the store's address (host, port, database, user); empty if unknown
    std::string what;     // kind and time (a run's number of values), or why it cannot be read
    std::string refused;  // the reason it was set aside; empty while it waits
};
// Oldest first; empty when the file has no outbox.
std::vector<OutboxEntry> readOutbox(const std::string& localPath);

// The sink for a target: a file, or a server with the default local file
// (or `localPath`) as its outbox.
std::unique_ptr<Sink> openSink(const Target& t, const std::string& localPath = {});

} // namespace records
