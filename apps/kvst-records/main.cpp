// kvst-records: the pack record store from a terminal.
//   kvst-records [--records FILE|postgresql://...] packs
//   kvst-records [--records ...] show SERIAL
//   kvst-records [--records ...] export [--since DATE] --csv FILE
#include "cli/version.h"
#include "records/pg_db.h"
#include "records/record.h"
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
    "The store is " "$XDG_DATA_HOME/kvst/records.sqlite unless --records names another.\n"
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
        std::printf("%-24s %-7s %-12s %9d %5d  %s\n", displaySerial(p.serial).c_str(), hex4(p.productId).c_str(),
                    displaySerial(p.model).c_str(), p.balancers, p.runs, formatTime(p.lastSeen).c_str());
    return 0;
}

int show(Store& s, const std::string& typed)
{
    Bytes serial = parseSerial(typed);
    auto pack = s.pack(serial);
    std::string via;
    if (!pack) {
        if (auto owner = s.packOfBalancer(serial)) {
            via = " (balancer " + displaySerial(serial) + ")";
            pack = s.pack(*owner);
        }
    }
    if (!pack) {
        std::cerr << "kvst-records: no pack or balancer with serial " << displaySerial(serial) << "\n";
        return 1;
    }
    std::cout << "Pack " << displaySerial(pack->serial) << via << ": product " << hex4(pack->productId)
              << ", model " << (pack->model.empty() ? "-" : displaySerial(pack->model)) << ", " << pack->balancers
              << " balancers, " << pack->runs << " runs, first seen " << formatTime(pack->firstSeen)
              << ", last seen " << formatTime(pack->lastSeen) << "\n";
    for (const auto& e : s.history(pack->serial)) {
        std::cout << formatTime(e.time) << "  " << e.kindName() << "  " << displaySerial(e.station);
        if (!e.balancer.empty())
            std::cout << "  " << displaySerial(e.balancer);
        std::cout << "  " << displaySerial(e.summary());
        if (e.kind == Event::Kind::run)
            std::cout << "  (run " << e.runUid << ")";
        std::cout << "\n";
    }
    return 0;
}

int exportCsv(Store& s, std::optional<Micros> since, const std::string& file)
{
    // Written beside and renamed: a failed export leaves no half file.
    const std::string tmp = file + ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            std::cerr << "kvst-records: cannot write " << file << "\n";
            return 1;
        }
        s.exportCsv(out, since);
        out.flush();
        if (!out) {
            std::cerr << "kvst-records: writing " << file << " failed\n";
            std::filesystem::remove(tmp);
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, file, ec);
    if (ec) {
        std::cerr << "kvst-records: cannot write " << file << ": " << ec.message() << "\n";
        std::filesystem::remove(tmp, ec);
        return 1;
    }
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
    } else {
        return usage("unknown command \"" + cmd + "\"");
    }

    const Target target = parseTarget(where);
    try {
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
