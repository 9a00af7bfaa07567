// The host program: loads the library, resolves its exports and runs one
// group of checks on it through a JNI environment of its own.
//   sonorix_host LIBRARY GROUP [--report FILE] [--reference FILE]
// --fixture names a folder with the sample call (enhancer group).
// --report writes the group's cross-platform results; --reference compares
// them with a report written by another platform's run.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "host.h"

namespace host {

Api api;
std::string libraryPath;
std::string fixtureDir;

namespace {
std::map<std::string, Group>& groups() {
    static std::map<std::string, Group> g;
    return g;
}
}  // namespace

void registerGroup(const char* name, Group g) { groups()[name] = g; }

}  // namespace host

int main(int argc, char** argv) {
    using namespace host;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LIBRARY GROUP [--report FILE] [--reference FILE] [--fixture DIR]\n", argv[0]);
        return 2;
    }
    libraryPath = argv[1];
    std::string group = argv[2], reportPath, referencePath;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--report") == 0) reportPath = argv[i + 1];
        else if (std::strcmp(argv[i], "--reference") == 0) referencePath = argv[i + 1];
        else if (std::strcmp(argv[i], "--fixture") == 0) fixtureDir = argv[i + 1];
    }
    auto it = groups().find(group);
    if (it == groups().end()) {
        std::fprintf(stderr, "unknown group %s\n", group.c_str());
        return 2;
    }
    std::string error;
    if (!loadApi(libraryPath, &api, &error)) {
        std::printf("FAIL cannot load %s:%s\n", libraryPath.c_str(), error.c_str());
        return 1;
    }
    std::printf("group %s on %s\n", group.c_str(), libraryPath.c_str());
    it->second();
    if (!reportPath.empty() && !harness().writeReport(reportPath)) harness().fail("cannot write " + reportPath);
    if (!referencePath.empty()) harness().compareWith(referencePath, 1.0);
    std::printf("%s: %d checks passed, %d failed\n", group.c_str(), harness().passed(), harness().failed());
    return harness().failed() == 0 ? 0 : 1;
}
