// The run-time loading of optional libraries: present only when the library
// and every function resolve; loaded once however many threads ask first.
#include "platform/linux/runtime/runtime_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using sonorix::platform::lnx::RuntimeLibrary;

TEST(RuntimeLibrary, PresentOnlyWithTheLibraryAndEveryFunction) {
    struct Case {
        const char* soname;
        std::vector<const char*> names;
        bool present;
    } cases[] = {
        {"libm.so.6", {"cos", "sin"}, true},
        {"libsonorix-no-such-library.so.0", {"cos"}, false},
        {"libm.so.6", {"cos", "sonorix_no_such_function"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.soname) + " " + c.names.back());
        std::vector<void*> slots(c.names.size(), nullptr);
        RuntimeLibrary lib(c.soname, c.names.data(), slots.data(), c.names.size());
        EXPECT_EQ(lib.available(), c.present);
        EXPECT_EQ(lib.available(), c.present);  // asked again: the same answer
        for (size_t i = 0; i < c.names.size(); ++i) {
            if (!c.present) {
                EXPECT_EQ(lib.function(i), nullptr) << c.names[i];
                continue;
            }
            void* h = dlopen(c.soname, RTLD_NOW | RTLD_NOLOAD);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(lib.function(i), dlsym(h, c.names[i])) << c.names[i];
            dlclose(h);
        }
    }
    auto cosine = reinterpret_cast<double (*)(double)>(
        [] {
            static const char* names[] = {"cos"};
            static void* slots[1];
            static RuntimeLibrary lib("libm.so.6", names, slots, 1);
            return lib.function(0);
        }());
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
}

TEST(RuntimeLibrary, ThreadsAskingAtOnceAllSeeOneLoad) {
    const char* names[] = {"cos", "sin"};
    void* slots[2] = {};
    RuntimeLibrary lib("libm.so.6", names, slots, 2);
    std::atomic<bool> go{false};
    std::atomic<int> present{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            if (lib.available() && lib.function(0) != nullptr && lib.function(1) != nullptr) ++present;
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(present.load(), 8);
}

}  // namespace
