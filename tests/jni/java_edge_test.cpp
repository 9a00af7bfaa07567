// The Java edge: checked copies between Java arrays and the recorder and
// player, through a JNI environment that follows the JVM's rules.
#include "jni/java_edge.h"

#include <cstring>

#include "tests/capture/capture_support.h"
#include "tests/playback/play_fixture.h"
#include "tests/support/fake_jni.h"
#include "voxlane_Sonorix.h"

using namespace sonorix;
using namespace sonorix::capture;
using namespace sonorix::testing;

namespace {

class JavaRecorder : public CaptureTest {
protected:
    int32_t read(AudioRec& r, JNIEnv* env, jbyteArray a, int32_t maxBytes, int32_t timeoutMs) {
        return jni::recorderRead(r, scratch.get(), env, a, maxBytes, timeoutMs);
    }
    // The length given to the listing and the real size of the Java array are separate here, so a
    // test can make one too small without the other.
    static int32_t list(AudioRec& r, JNIEnv* env, jbyteArray a, int32_t bufferLength) {
        device::DeviceList l;
        r.listDevices(bufferLength, l);
        return jni::deviceList(l, env, a, 0);
    }
    std::unique_ptr<char[]> scratch{new char[kReadBufBytes]};
};

class JavaPlayer : public PlaybackTest {
protected:
    char scratch[kWaveBlockBytes] = {};
};

}  // namespace

TEST_F(JavaRecorder, AShortJavaArrayTakesWhatFitsAndTheRestStays) {
    FakeJni jni;
    auto r = openRecorder(kMic, 640);
    ASSERT_EQ(wave().deliver(2), 2);
    std::vector<char> got;
    // Sized before the copy: GCC 12 at -O3 takes an insert into the empty
    // vector for an overflow (-Wstringop-overflow, a false positive).
    auto take = [&](jbyteArray a, int32_t n) {
        auto& b = FakeJni::bytes(a);
        const size_t at = got.size();
        got.resize(at + size_t(n));
        std::memcpy(got.data() + at, b.data(), size_t(n));
    };
    jbyteArray small = jni.newArray(100);
    EXPECT_EQ(read(*r, jni.env(), small, 640, 100), 100);
    take(small, 100);
    EXPECT_EQ(r->facts().storeLen, 1180);
    jbyteArray nine = jni.newArray(9);
    EXPECT_EQ(read(*r, jni.env(), nine, 640, 100), -104);  // below 10 bytes of room
    EXPECT_EQ(read(*r, jni.env(), nullptr, 640, 100), -104);
    EXPECT_EQ(r->facts().storeLen, 1180);  // nothing lost
    jbyteArray big = jni.newArray(5000, 0x55);
    EXPECT_EQ(read(*r, jni.env(), big, 640, 100), 640);
    take(big, 640);
    EXPECT_EQ(FakeJni::bytes(big)[640], 0x55);  // nothing written past the count
    EXPECT_EQ(read(*r, jni.env(), big, 5000, 100), 540);
    take(big, 540);
    ASSERT_EQ(got.size(), 1280u);
    EXPECT_TRUE(isBlock(got.data(), 0, 640));
    EXPECT_TRUE(isBlock(got.data() + 640, 1, 640));
    EXPECT_EQ(read(*r, jni.env(), big, 9, 100), -104);
    r->close();
    EXPECT_EQ(read(*r, jni.env(), big, 640, 100), -199);
    EXPECT_FALSE(jni.exceptionPending());
}

TEST_F(JavaRecorder, InitFromJavaNeverReadsPastTheArray) {
    FakeJni jni;
    jbyteArray name = jni.newArray(5);
    FakeJni::bytes(name) = {'M', 'i', 'c', 'r', 'o'};
    struct Case {
        jbyteArray array;
        int32_t nameLength;
        int32_t result;
        const char* stored;
    } cases[] = {
        {name, 5, 1, "Micro"},
        {name, 3, 1, "Mic"},
        {name, 40, -54, "Old"},  // longer than the array: refused, nothing changes
        {nullptr, 5, 1, ""},
        {name, 0, 1, ""},
    };
    for (const Case& c : cases) {
        AudioRec r(0);
        ASSERT_EQ(r.init("Old", 3, 320, 16000), 1);
        EXPECT_EQ(jni::recorderInit(r, jni.env(), c.array, c.nameLength, 640, 8000), c.result);
        EXPECT_STREQ(r.facts().stream.name.c_str(), c.stored);
        EXPECT_EQ(r.facts().bufferSize, c.result == 1 ? 640 : 320);
    }
    EXPECT_FALSE(jni.exceptionPending());
}

TEST_F(JavaRecorder, TheDeviceListIsUtf16LeLinesInIdOrder) {
    FakeJni jni;
    wave().setDevices({{"A"}, {"BC"}});
    AudioRec r(0);
    jbyteArray out = jni.newArray(100, 0x55);
    EXPECT_EQ(list(r, jni.env(), out, 100), 14);
    std::vector<jbyte> want = {'A', 0, '\r', 0, '\n', 0, 'B', 0, 'C', 0, '\r', 0, '\n', 0};
    EXPECT_TRUE(std::equal(want.begin(), want.end(), FakeJni::bytes(out).begin()));
    EXPECT_EQ(FakeJni::bytes(out)[14], 0x55);

    wave().setDevices({{"Micro"}, {"Li"}});
    jbyteArray untouched = jni.newArray(20, 0x55);
    EXPECT_EQ(list(r, jni.env(), untouched, 10), 0);  // 7 >= 6: nothing fits
    EXPECT_EQ(FakeJni::bytes(untouched), std::vector<jbyte>(20, 0x55));
    EXPECT_EQ(list(r, jni.env(), nullptr, 100), 0);
    jbyteArray tiny = jni.newArray(3);
    EXPECT_EQ(list(r, jni.env(), tiny, 100), 0);
    EXPECT_FALSE(jni.exceptionPending());
    EXPECT_EQ(r.currentState(), RecorderState::Created);  // the list plays no part in the recorder
}
TEST_F(JavaPlayer, WithoutAJavaEnvironmentNothingHappens) {
    auto p = openPlayer(0, "Speakers");
    EXPECT_EQ(jni::playerInit(*p, nullptr, nullptr, 0, 16000, 2), 0);
    EXPECT_STREQ(p->facts().stream.name.c_str(), "Speakers");
    EXPECT_EQ(jni::playerWrite(*p, scratch, nullptr, nullptr, 640), -100);
    EXPECT_EQ(Java_voxlane_Sonorix_GAudioPlayDevList(nullptr, nullptr, 0, nullptr, 200), 0);
    EXPECT_EQ(p->queueLength(), 0);
    EXPECT_EQ(out().counters().writes, 0);
}

TEST_F(JavaPlayer, WriteFromJavaRefusesArraysShorterThanTheLength) {
    sonorix::testing::FakeJni jni;
    JNIEnv* env = jni.env();
    auto p = openPlayer();
    // Sets the baseline of one write of 'A' bytes. The refused cases carry 'B', so a partial copy
    // or a replay of the old bytes would show below.
    ASSERT_EQ(jni::playerWrite(*p, scratch, env, jni.newArray(640, 'A'), 640), 1);
    ASSERT_EQ(out().lastWritten(), std::vector<uint8_t>(640, 'A'));
    // 3999 is the largest length taken: 4000 is refused even when the array holds all 4000 bytes.
    // Zero and negative lengths are refused with a valid array too.
    struct Case {
        jbyteArray array;
        int32_t length;
    } cases[] = {{nullptr, 640}, {jni.newArray(10, 'B'), 11}, {jni.newArray(0), 1},
                 {jni.newArray(3998, 'B'), 3999}, {jni.newArray(4000, 'B'), 4000},
                 {jni.newArray(640, 'B'), 0}, {jni.newArray(640, 'B'), -5}};
    for (const auto& c : cases) {
        EXPECT_EQ(jni::playerWrite(*p, scratch, env, c.array, c.length), -100) << c.length;
        EXPECT_FALSE(jni.exceptionPending()) << c.length;
    }
    // Nothing of it reached the driver: no stale staging bytes were played.
    EXPECT_EQ(out().counters().writes, 1);
    EXPECT_EQ(p->queueLength(), 1);
    EXPECT_EQ(out().lastWritten(), std::vector<uint8_t>(640, 'A'));
    ASSERT_EQ(jni::playerWrite(*p, scratch, env, jni.newArray(4000, 'C'), 3999), 1);
    EXPECT_EQ(out().lastWritten(), std::vector<uint8_t>(3999, 'C'));
}
