/*
 * Keeps the one shared tally of passed and failed checks, and the keyed results that a run leaves
 * for comparison. A failure is printed to stdout and counted, and the run goes on. Results are
 * held as text, so a report from writeReport in one run can be matched by compareWith in another,
 * which has to come after the results are recorded.
 */
#include "harness.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace host {

Harness& harness() {
    static Harness h;
    return h;
}

void Harness::check(bool ok, const char* what, const char* file, int line) {
    if (ok) {
        ++passed_;
        return;
    }
    std::fprintf(stdout, "FAIL %s:%d: %s\n", file, line, what);
    ++failed_;
}

void Harness::fail(const std::string& what) {
    std::fprintf(stdout, "FAIL %s\n", what.c_str());
    ++failed_;
}

void Harness::recordDb(const std::string& key, double db) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", db);
    // The "db." prefix is what makes compareWith apply its tolerance instead of comparing the text
    // exactly.
    report_["db." + key] = buf;
}

bool Harness::writeReport(const std::string& path) const {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    for (const auto& [k, v] : report_) f << k << ' ' << v << '\n';
    return bool(f);
}

void Harness::compareWith(const std::string& path, double toleranceDb) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        fail("cannot read the reference report " + path);
        return;
    }
    std::map<std::string, std::string> ref;
    std::string line;
    while (std::getline(f, line)) {
        // The line is split at its first space, so a value may contain spaces but a key may not.
        auto sp = line.find(' ');
        if (sp != std::string::npos) ref[line.substr(0, sp)] = line.substr(sp + 1);
    }
    int compared = 0;
    // Only the reference's keys are walked: one that is missing here fails, while a result
    // recorded only here goes unmentioned.
    for (const auto& [k, v] : ref) {
        auto it = report_.find(k);
        if (it == report_.end()) {
            fail("no result for reference key " + k);
            continue;
        }
        ++compared;
        if (k.rfind("db.", 0) == 0) {
            double a = std::atof(v.c_str()), b = std::atof(it->second.c_str());
            if (std::fabs(a - b) > toleranceDb)
                fail(k + ": " + it->second + " dB here, " + v + " dB in the reference");
            else
                ++passed_;
        } else if (v != it->second) {
            fail(k + ": " + it->second + " here, " + v + " in the reference");
        } else {
            ++passed_;
        }
    }
    if (compared == 0) fail("the reference report " + path + " holds no results");
    note("compared " + std::to_string(compared) + " results with " + path);
}

}  // namespace host
