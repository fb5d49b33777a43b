#pragma once
// A fresh folder per test, removed afterwards, and a few records to store.
#include "records/record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace recordstest {

// Runs body(station) in `stations` processes at once, as the stations of a
// workshop would, and expects each to end well: body returns false or throws
// (said on standard error) for a station that failed.
template <class Body>
void inStations(int stations, Body body)
{
    std::vector<pid_t> kids;
    for (int station = 0; station < stations; ++station) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int rc = 0;
            try {
                rc = body(station) ? 0 : 1;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "station %d: %s\n", station, e.what());
                rc = 1;
            }
            ::_exit(rc);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int st = 0;
        ::waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
}

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() / ("kvst_records_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const char* name) const { return (path / name).string(); }
};

inline records::Sighting sighting(const records::Bytes& pack, int id, records::Micros t, uint32_t fw = 0x000102FFu)
{
    records::Sighting s;
    s.uid = records::newUid();
    s.time = t;
    s.station = "bench-1";
    s.pack = {pack, 0xA602, "100 Ah"};
    s.balancer = {records::balancerSerial(pack, id), 0xA602, 3};
    s.fwVersion = fw;
    s.bootVersion = 0x00020006u;
    s.position = id;
    return s;
}

// A run over `balancers` balancers of one pack with `perBalancer` values each.
inline records::Run run(const records::Bytes& pack, int balancers, int perBalancer, records::Micros t,
                        const std::string& verdict = "pass")
{
    records::Run r;
    r.uid = records::newUid();
    r.plan = "capacity check";
    r.planVersion = "3";
    r.planHash = "sha256:00ff";
    r.verdict = verdict;
    r.started = t;
    r.finished = t + 60'000'000;
    r.operatorName = "op";
    r.station = "bench-1";
    r.packSerial = pack;
    r.reportFiles = {"/reports/a.json", "/reports/a.xml"};
    for (int b = 1; b <= balancers; ++b)
        for (int k = 0; k < perBalancer; ++k) {
            records::Measurement m;
            m.name = "m" + std::to_string(k);
            m.value = 3300 + b + k * 0.5;
            m.unit = "mV";
            m.low = 3000;
            if (k % 2)
                m.high = 3600;
            m.verdict = "pass";
            m.battery = pack;
            m.balancer = records::balancerSerial(pack, b);
            r.measurements.push_back(m);
        }
    return r;
}

} // namespace recordstest
