/*
 * Turns the counters of a simulated loop into the one-line text that the serving code prints at
 * intervals and once more when it ends. A loop with a BMS gets a second part about its queries.
 * The counters are read through a reference and without a lock, so the caller has to keep the loop
 * from being fed or polled meanwhile.
 */
#include "serve.h"

#include "sim/options.h"

#include <algorithm>
#include <cstdio>

std::string summaryLine(const sim::Loop& loop, double seconds)
{
    const sim::Stats& s = loop.stats();
    char buf[512];
    int n = std::snprintf(buf, sizeof buf,
                          "%6.0f s  %s: answered %llu frames, in %llu B, out %llu B, faults %llu (crc %llu, noise %llu, "
                          "cut %llu, silent %llu)",
                          seconds, std::string(sim::roleName(loop.role())).c_str(),
                          static_cast<unsigned long long>(s.framesAnswered), static_cast<unsigned long long>(s.bytesIn),
                          static_cast<unsigned long long>(s.bytesOut), static_cast<unsigned long long>(s.faultsInjected()),
                          static_cast<unsigned long long>(s.crcErrors), static_cast<unsigned long long>(s.noiseBursts),
                          static_cast<unsigned long long>(s.chainsCut), static_cast<unsigned long long>(s.silentRecords));
    // A negative n is snprintf's report of a failure; taken as 0 it gives an empty first part
    // instead of a huge length.
    std::string line(buf, static_cast<size_t>(std::max(n, 0)));
    if (loop.bms()) {
        // buf can be used again because line holds its own copy of the first part.
        std::snprintf(buf, sizeof buf, "; BMS: %llu queries, %llu answers good, %llu bad, %llu time-outs",
                      static_cast<unsigned long long>(s.bmsQueries), static_cast<unsigned long long>(s.bmsAnswersGood),
                      static_cast<unsigned long long>(s.bmsAnswersBad), static_cast<unsigned long long>(s.bmsTimeouts));
        line += buf;
        // Appended as a string, so the length of the problem text is not bound by buf.
        if (!s.bmsLastProblem.empty())
            line += " (last: " + s.bmsLastProblem + ")";
    }
    return line;
}
