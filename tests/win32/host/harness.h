// A small check harness for the host program: named checks, a report of
// key/value results (written to a file so that the Linux run can serve as
// the reference of the Wine run), and the comparison with a reference.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace host {

class Harness {
public:
    void check(bool ok, const char* what, const char* file, int line);
    template <class A, class B>
    void checkEq(const A& a, const B& b, const char* as, const char* bs, const char* file, int line) {
        if (a == b) {
            ++passed_;
            return;
        }
        std::fprintf(stdout, "FAIL %s:%d: %s == %s (%lld vs %lld)\n", file, line, as, bs, (long long)a,
                     (long long)b);
        ++failed_;
    }
    void fail(const std::string& what);
    void note(const std::string& what) { std::fprintf(stdout, "  %s\n", what.c_str()); }

    // Results compared across platforms. Keys starting with "db." are
    // compared within tolerance dB, the rest exactly.
    void record(const std::string& key, const std::string& value) { report_[key] = value; }
    void record(const std::string& key, long long value) { report_[key] = std::to_string(value); }
    void recordDb(const std::string& key, double db);

    bool writeReport(const std::string& path) const;
    void compareWith(const std::string& path, double toleranceDb);

    int failed() const { return failed_; }
    int passed() const { return passed_; }

private:
    std::map<std::string, std::string> report_;
    int failed_ = 0;
    int passed_ = 0;
};

Harness& harness();

}  // namespace host

#define CHECK(c) ::host::harness().check((c), #c, __FILE__, __LINE__)
#define CHECK_EQ(a, b) ::host::harness().checkEq((a), (b), #a, #b, __FILE__, __LINE__)
