// kvst-records: the pack record store from a terminal.
//   kvst-records [--records FILE|postgresql://...] packs
//   kvst-records [--records ...] show SERIAL
//   kvst-records [--records ...] export [--since DATE] --csv FILE
//   kvst-records [--records postgresql://...] sync
//   kvst-records outbox
#include "bus/serial_text.h"
#include "common/whole_file.h"
#include "records_options.h"
#include "records/pg_db.h"
#include "records/record.h"
#include "records/sink.h"
#include "records/sqlite_db.h"
#include "records/store.h"
#include "records/target.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace records;

namespace {

// The target decides the database. For a file, existence is checked first, so a mistyped path is
// reported and not taken for a new, empty store.
std::unique_ptr<Store> open(const Target& t)
{
    if (t.shared())
        return std::make_unique<Store>(std::make_unique<PgDb>(t.location));
    if (!std::filesystem::exists(t.location))
        throw DbError("no record store there (the file does not exist)");
    return openSqliteStore(t.location);
}

// A negative number shows as a dash. 42 gives 002A; four digits are the minimum, so 70000 gives
// 11170.
std::string hex4(int v)
{
    if (v < 0)
        return "-";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X", v);
    return buf;
}

int packs(Store& s)
{
    const auto list = s.packs();
    if (list.empty()) {
        std::cout << "No packs recorded.\n";
        return 0;
    }
    // The widths here repeat those of the row format below; change both or the columns drift
    // apart. A longer serial is not cut but pushes the rest of its row to the right.
    std::printf("%-24s %-7s %-12s %9s %5s  %s\n", "serial", "product", "model", "balancers", "runs", "last seen");
    for (const auto& p : list)
        std::printf("%-24s %-7s %-12s %9d %5d  %s\n", bus::terminalSerial(p.serial).c_str(), hex4(p.productId).c_str(),
                    bus::terminalSerial(p.model).c_str(), p.balancers, p.runs, formatTime(p.lastSeen).c_str());
    return 0;
}

int show(Store& s, const std::string& typed)
{
    // The argument is tried as a pack's serial first and as a balancer's second, so a serial that
    // is both shows the pack of that name. A balancer leads to its owner, and via tells in the
    // heading how the pack was found.
    Bytes serial = bus::parseTerminalSerial(typed);
    auto pack = s.pack(serial);
    std::string via;
    if (!pack) {
        if (auto owner = s.packOfBalancer(serial)) {
            via = " (balancer " + bus::terminalSerial(serial) + ")";
            pack = s.pack(*owner);
        }
    }
    if (!pack) {
        std::cerr << "kvst-records: no pack or balancer with serial " << bus::terminalSerial(serial) << "\n";
        return 1;
    }
    std::cout << "Pack " << bus::terminalSerial(pack->serial) << via << ": product " << hex4(pack->productId)
              << ", model " << (pack->model.empty() ? "-" : bus::terminalSerial(pack->model)) << ", " << pack->balancers
              << " balancers, " << pack->runs << " runs, first seen " << formatTime(pack->firstSeen)
              << ", last seen " << formatTime(pack->lastSeen) << "\n";
    // Asked with the pack's own serial, not the typed one, so a balancer's serial still brings the
    // whole pack's history.
    for (const auto& e : s.history(pack->serial)) {
        std::cout << formatTime(e.time) << "  " << e.kindName() << "  " << bus::terminalSerial(e.station);
        if (!e.balancer.empty())
            std::cout << "  " << bus::terminalSerial(e.balancer);
        std::cout << "  " << bus::terminalSerial(e.summary());
        if (e.kind == Event::Kind::run)
            std::cout << "  (run " << e.runUid << ")";
        std::cout << "\n";
    }
    return 0;
}

// An empty since is passed on as it is, for an export without a start date. The callback reports
// the stream's state, so a write that fails midway, as on a full disk, counts as a failure and not
// as a finished file.
int exportCsv(Store& s, std::optional<Micros> since, const std::string& file)
{
    // A failed export leaves no half file.
    const common::WholeFileResult r = common::writeWholeFile(
        file,
        [&](std::ostream& out) {
            s.exportCsv(out, since);
            return static_cast<bool>(out);
        },
        common::IfExists::Replace);
    if (!r.ok()) {
        std::cerr << "kvst-records: cannot write " << file << ": " << r.error << "\n";
        return 1;
    }
    return 0;
}

// Exit 0 only when nothing waits for the server any more.
int sync(const Target& t)
{
    SharedSink sink(t.location, defaultPath());
    // A person names the server: entries stored before each entry carried
    // its store's address go there too.
    sink.adoptUnaddressed = true;
    // Refused entries are counted on both sides, so one that moves from waiting to refused is not
    // taken for sent. With 5 waiting and 1 refused before, then 1 waiting and 2 refused after, 6 -
    // 1 - 2 = 3 were sent.
    const int64_t before = sink.pending() + sink.refused();
    const bool done = sink.flush();
    const int64_t sent = before - sink.pending() - sink.refused();
    std::cout << "sent " << sent << ", waiting " << sink.pending() << ", refused " << sink.refused()
              << "\n";
    if (!done)
        std::cerr << "kvst-records: " << redacted(t.location) << ": " << sink.serverProblem() << "\n";
    if (sink.refused() > 0)
        std::cerr << "kvst-records: refused records stay aside; 'kvst-records outbox' lists them with the reason\n";
    return done ? 0 : 1;
}

int outbox()
{
    // Reads the station's own file whatever --records says. A missing file is answered as nothing
    // waiting, with exit status 0.
    const std::string path = defaultPath();
    if (!std::filesystem::exists(path)) {
        std::cout << "Nothing waits (no station file " << path << ").\n";
        return 0;
    }
    const auto entries = readOutbox(path);
    int waiting = 0, refused = 0;
    for (const auto& e : entries) {
        (e.refused.empty() ? waiting : refused)++;
        std::cout << (e.refused.empty() ? "waiting  " : "refused  ") << e.what << "  ("
                  << (e.store.empty() ? "store not recorded; sync sends it to the server named" : e.store) << ")";
        if (!e.refused.empty())
            std::cout << "\n         " << bus::terminalSerial(e.refused);
        std::cout << "\n";
    }
    std::cout << waiting << " waiting, " << refused << " refused\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    cli::CommandLine line = recordscli::commandLine();
    if (line.parse(argc, argv) != cli::CommandLine::Outcome::Run)
        return line.answer();
    std::string error;
    const auto options = recordscli::options(line, error);
    if (!options)
        return line.fail(error);
    const std::string& cmd = options->command;

    const Target target = parseTarget(options->where);
    // Status 2 stands for a location that cannot be used, 1 for a failure while working on the
    // store. These messages show the address in its redacted() form, and a new one has to do the
    // same.
    if (const std::string why = locationProblem(target.location); !why.empty()) {
        std::cerr << "kvst-records: " << redacted(target.location) << ": " << why << "\n";
        return 2;
    }
    try {
        // sync and outbox come before open(), which throws when a store file is missing; both
        // reach the station's file by their own means.
        if (cmd == "sync")
            return sync(target);
        if (cmd == "outbox")
            return outbox();
        auto store = open(target);
        if (!store->notice().empty())
            std::cerr << "kvst-records: " << store->notice() << "\n";
        if (cmd == "packs")
            return packs(*store);
        if (cmd == "show")
            return show(*store, options->serial);
        // What is left is export, so a new command in the table needs its own branch above this
        // line.
        return exportCsv(*store, options->since, options->csv);
    } catch (const std::exception& e) {
        std::cerr << "kvst-records: " << redacted(target.location) << ": " << e.what() << "\n";
        return 1;
    }
}
