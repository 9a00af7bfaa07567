// Runs fuzz inputs without libFuzzer: every file given, and every file in
// every directory given. The seed corpus and the regression inputs run this
// way in the sanitizer builds. -v prints each call and its result.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_program.h"

namespace {

void collect(const std::string& path, std::vector<std::string>& files) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "replay: %s: not found\n", path.c_str());
        std::exit(2);
    }
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return;
    }
    DIR* d = opendir(path.c_str());
    std::vector<std::string> names;
    while (dirent* e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    if (d) closedir(d);
    std::sort(names.begin(), names.end());
    for (auto& n : names) files.push_back(path + "/" + n);
}

}  // namespace

int main(int argc, char** argv) {
    sonorix::fuzz::Options opt;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-v")
            opt.trace = true;
        else
            collect(a, files);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s [-v] FILE|DIR...\n", argv[0]);
        return 2;
    }
    std::vector<std::vector<uint8_t>> inputs;
    for (auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        inputs.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    sonorix::fuzz::initOnce();
    for (size_t i = 0; i < files.size(); ++i) {
        if (opt.trace) std::fprintf(stderr, "replay: %s\n", files[i].c_str());
        sonorix::fuzz::runProgram(inputs[i].data(), inputs[i].size(), opt);
    }
    std::printf("replay: %zu inputs passed\n", files.size());
    return 0;
}
