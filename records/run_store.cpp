/*
 * Picks where a run's records go, checks that this place can take them before the run starts, and
 * afterwards says where they ended up. open() tries the local SQLite file first, then builds
 * either a local sink or a shared one that queues in that file and sends to a server. store()
 * writes through the sink and, for a server, looks into the outbox to tell stored, kept and
 * refused apart.
 */
#include "records/run_store.h"

#include "records/db.h"
#include "records/sink.h"
#include "records/sqlite_db.h"
#include "records/store.h"

namespace records {

RunStore::~RunStore() = default;

std::unique_ptr<RunStore> RunStore::open(const Target& t, const RunStoreOptions& o)
{
    if (const std::string why = locationProblem(t.location); !why.empty())
        throw DbError(why);
    std::unique_ptr<RunStore> rs(new RunStore);
    rs->target_ = t;
    const std::string local = t.shared() ? (o.localPath.empty() ? defaultPath() : o.localPath) : t.location;
    auto file = std::make_unique<SqliteDb>(local);
    file->setBusyWait(o.busyWaitMs);
    // Taking the write lock once shows a file that cannot be written (a
    // read-only folder or mount) now rather than after the run.
    {
        Transaction probe(*file);
    }
    Store check(std::move(file));
    if (!check.writable())
        throw DbError(check.notice());
    if (!t.shared()) {
        auto sink = std::make_unique<LocalSink>(t.location);
        static_cast<SqliteDb&>(sink->store().db()).setBusyWait(o.busyWaitMs);
        rs->sink_ = std::move(sink);
        return rs;
    }
    auto sink = std::make_unique<SharedSink>(t.location, local);
    sink->statementTimeoutMs = o.statementTimeoutMs;
    sink->setBusyWait(o.busyWaitMs);
    switch (sink->reach()) {
    case SharedSink::Reach::ok: break;
    case SharedSink::Reach::refusesUs: throw DbError(sink->serverProblem());
    case SharedSink::Reach::down:
        rs->warning_ = redacted(t.location) + " does not answer (" + sink->serverProblem() + "); the run is kept in " +
                       local + " until it does";
        break;
    }
    // Non-owning: sink_ holds the object. It stays null for a local target, which is how store()
    // tells the two cases apart.
    rs->shared_ = sink.get();
    rs->sink_ = std::move(sink);
    return rs;
}

RunStore::Result RunStore::store(const std::vector<Record>& batch)
{
    try {
        sink_->write(batch);
    } catch (const std::exception& e) {
        return {Outcome::failed, std::string("Records not stored: ") + e.what()};
    }
    if (!shared_)
        return {Outcome::stored, "Stored in " + target_.location};
    // The write's own attempt to send is skipped while a retry delay runs; this call tries
    // regardless. Its result covers older entries too, so the batch is looked up by uid instead.
    shared_->flush();
    const std::string where = redacted(target_.location);
    bool waiting = false;
    for (const auto& r : batch)
        waiting = waiting || shared_->waits(uidOf(r));
    if (waiting)
        return {Outcome::kept, "Kept in " + shared_->localPath() + ", " + std::to_string(shared_->pending()) +
                                   " waiting for " + where + ": " + shared_->serverProblem()};
    // waits() counts only entries not yet rejected, so a refused record looks the same as a sent
    // one until the outbox is searched for its reason.
    for (const auto& e : readOutbox(shared_->localPath()))
        for (const auto& r : batch)
            if (e.uid == uidOf(r) && !e.refused.empty())
                return {Outcome::failed, "Refused by " + where + " (kept in " + shared_->localPath() + "): " + e.refused};
    return {Outcome::stored, "Stored in " + where};
}

} // namespace records
