// kvst-records: the pack record store from a terminal.
//   kvst-records [--records FILE|postgresql://...] packs
//   kvst-records [--records ...] show SERIAL
//   kvst-records [--records ...] export [--since DATE] --csv FILE
//   kvst-records [--records postgresql://...] sync
//   kvst-records outbox
#include "bus/serial_text.h"
#include "common/whole_file.h"
#include "cli/version.h"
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

constexpr const char* kUsage =
    "usage: kvst-records [--records FILE|postgresql://...] packs\n"
    "       kvst-records [--records ...] show SERIAL\n"
    "       kvst-records [--records ...] export [--since DATE] --csv FILE\n"
    "       kvst-records --records postgresql://... sync   send what waits for that server\n"
    "       kvst-records outbox                          list what waits or was refused\n"
    "The store is " "$XDG_DATA_HOME/kvst/records.sqlite unless --records names another;\n"
    "it is also the outbox of records on their way to a server.\n"
    "In SERIAL, \\xNN stands for a byte, as the listing shows it. DATE is YYYY-MM-DD [HH:MM[:SS]], UTC.\n"
    "  --help     this text; --version: the program's version\n";

int usage(const std::string& why)
{
    if (!why.empty())
        std::cerr << "kvst-records: " << why << "\n";
    std::cerr << kUsage;
    return 2;
}

std::unique_ptr<Store> open(const Target& t)
{
    if (t.shared())
        return std::make_unique<Store>(std::make_unique<PgDb>(t.location));
    if (!std::filesystem::exists(t.location))
        throw DbError("no record store there (the file does not exist)");
    return openSqliteStore(t.location);
}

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
    std::printf("%-24s %-7s %-12s %9s %5s  %s\n", "serial", "product", "model", "balancers", "runs", "last seen");
    for (const auto& p : list)
        std::printf("%-24s %-7s %-12s %9d %5d  %s\n", bus::terminalSerial(p.serial).c_str(), hex4(p.productId).c_str(),
                    bus::terminalSerial(p.model).c_str(), p.balancers, p.runs, formatTime(p.lastSeen).c_str());
    return 0;
}

int show(Store& s, const std::string& typed)
{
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
    if (!t.shared()) {
        std::cerr << "kvst-records: sync needs --records postgresql://... (the server to send to)\n";
        return 2;
    }
    SharedSink sink(t.location, defaultPath());
    // A person names the server: entries stored before each entry carried
    // its store's address go there too.
    sink.adoptUnaddressed = true;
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
    if (cli::answerVersion(argc, argv, "kvst-records"))
        return 0;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string where;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--records") {
            if (i + 1 >= args.size())
                return usage("--records needs a file or a postgresql:// URL");
            where = args[++i];
        } else if (args[i].starts_with("--records=")) {
            where = args[i].substr(10);
        } else if (args[i] == "-h" || args[i] == "--help") {
            std::cout << kUsage;
            return 0;
        } else {
            rest.push_back(args[i]);
        }
    }
    if (rest.empty())
        return usage("");
    const std::string cmd = rest[0];

    std::optional<Micros> since;
    std::string csv, serial;
    if (cmd == "packs") {
        if (rest.size() != 1)
            return usage("packs takes no arguments");
    } else if (cmd == "show") {
        if (rest.size() != 2)
            return usage("show takes one serial");
        serial = rest[1];
    } else if (cmd == "export") {
        for (size_t i = 1; i < rest.size(); ++i) {
            if (rest[i] == "--since" && i + 1 < rest.size()) {
                since = parseDate(rest[++i]);
                if (!since)
                    return usage("cannot read the date \"" + rest[i] + "\"");
            } else if (rest[i] == "--csv" && i + 1 < rest.size()) {
                csv = rest[++i];
            } else {
                return usage("unknown export option \"" + rest[i] + "\"");
            }
        }
        if (csv.empty())
            return usage("export needs --csv FILE");
    } else if (cmd == "sync" || cmd == "outbox") {
        if (rest.size() != 1)
            return usage(cmd + " takes no arguments");
    } else {
        return usage("unknown command \"" + cmd + "\"");
    }

    const Target target = parseTarget(where);
    if (const std::string why = locationProblem(target.location); !why.empty()) {
        std::cerr << "kvst-records: " << redacted(target.location) << ": " << why << "\n";
        return 2;
    }
    try {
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
            return show(*store, serial);
        return exportCsv(*store, since, csv);
    } catch (const std::exception& e) {
        std::cerr << "kvst-records: " << redacted(target.location) << ": " << e.what() << "\n";
        return 1;
    }
}
