// GUPNP and GGetUPNPExtIp from several threads at once: mappers are created
// and released while others read the address; nothing may race or crash.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/PortMapper.h"
#include "platform/sim/sim.h"

namespace sonorix {
namespace {

TEST(PortMapperThreads, MapReleaseAndReadConcurrently) {
    sim::resetAll();
    std::atomic<bool> stop{false};
    std::atomic<int> badText{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                char block[64];
                if (copyExternalAddress(block) == 64) {
                    const std::string text(block, strnlen(block, sizeof block));
                    if (!text.empty() && text != "203.0.113.7") badText.fetch_add(1);
                }
            }
        });
    }
    std::vector<std::thread> mappers;
    for (int t = 0; t < 3; ++t) {
        mappers.emplace_back([t] {
            for (int i = 0; i < 300; ++i) {
                const int32_t r = upnpMap(5000 + t, (i % 3 == 0) ? 1 : 0);
                EXPECT_EQ(r, 5000 + t);
            }
        });
    }
    for (auto& m : mappers) m.join();
    stop.store(true);
    for (auto& r : readers) r.join();
    EXPECT_EQ(badText.load(), 0);
    upnpMap(5000, 1);
}

}  // namespace
}  // namespace sonorix
