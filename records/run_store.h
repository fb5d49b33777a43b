#pragma once
// A store for a program that records one run and ends (kvst-test): opened
// and checked before the work starts, so that a store that cannot take the
// run is known before the plan spends an hour, and written at the end with
// a text that says what really happened to the run.
#include "records/record.h"
#include "records/target.h"

#include <memory>
#include <string>
#include <vector>

namespace records {

class Sink;
class SharedSink;

struct RunStoreOptions {
    // The station's own file, and the outbox for a server; empty: the default.
    std::string localPath;
    // How long to wait for another program that holds the SQLite file.
    int busyWaitMs = 30000;
    int statementTimeoutMs = 10000;
};

class RunStore {
public:
    enum class Outcome {
        stored,  // committed where it was asked to go
        kept,    // in the local file, waiting for the server (still safe)
        failed,  // not stored, or refused for good: a person must look
    };
    struct Result {
        Outcome outcome = Outcome::failed;
        std::string text;  // one line for the terminal
    };

    // Opens and checks the target. Throws DbError with a text for a store
    // that cannot take records (a password in the address, a read-only or
    // newer file, a server that refuses our login or has no such database).
    // A server that does not answer is not an error: `warning()` says the
    // runs will wait locally.
    static std::unique_ptr<RunStore> open(const Target& t, const RunStoreOptions& o = {});
    ~RunStore();

    const std::string& warning() const { return warning_; }
    // Stores the batch now (the calling thread waits, at most for the busy
    // wait and the statement time-out) and says where it is.
    Result store(const std::vector<Record>& batch);

private:
    RunStore() = default;
    Target target_;
    std::unique_ptr<Sink> sink_;
    SharedSink* shared_ = nullptr;
    std::string warning_;
};

} // namespace records
