// Construction, init and the ring operations of a recorder.
#include "tests/capture/capture_support.h"

using namespace sonorix;
using namespace sonorix::capture;
using namespace sonorix::testing;

namespace {

class Recorder : public CaptureTest {};

bool headerIsFree(const WaveBlock& b) {
    platform::WaveHeader zero{};
    zero.lpData = const_cast<char*>(b.data);
    return std::memcmp(&b.header, &zero, sizeof zero) == 0;
}

}  // namespace

TEST_F(Recorder, ANewRecorderHasTheDefaults) {
    AudioRec r(3);
    const RecorderFacts c = r.facts();
    EXPECT_EQ(r.currentState(), RecorderState::Created);
    EXPECT_EQ(c.sampleRate, 8000);
    EXPECT_EQ(c.bufferSize, 640);
    EXPECT_EQ(c.blockCount, 40);
    EXPECT_EQ(c.curBlock, 0);
    EXPECT_EQ(c.storeLen, 0);
    EXPECT_EQ(c.stream.name, "");
    EXPECT_FALSE(c.stream.callerBoosted || c.stream.openBoosted || c.stream.dataBoosted);
    for (const WaveBlock& b : blocksOf(r)) EXPECT_TRUE(headerIsFree(b));
    EXPECT_EQ(r.open(), -777);  // never initialised
    EXPECT_EQ(wave().opens().size(), 0u);
}

TEST(WaveBlockReset, ZeroesTheHeaderPointsItAtTheDataAndKeepsTheData) {
    auto b = std::make_unique<WaveBlock>();
    std::memset(b->data, 0x5A, sizeof b->data);
    std::memset(&b->header, 0xFF, sizeof b->header);
    b->reset();
    EXPECT_EQ(b->header.lpData, b->data);
    EXPECT_EQ(b->header.dwBufferLength, 0u);
    EXPECT_EQ(b->header.dwBytesRecorded, 0u);
    EXPECT_EQ(b->header.dwUser, 0u);
    EXPECT_EQ(b->header.dwFlags, 0u);
    EXPECT_EQ(b->header.dwLoops, 0u);
    EXPECT_EQ(b->header.lpNext, nullptr);
    EXPECT_EQ(b->header.reserved, 0u);
    for (char ch : b->data) ASSERT_EQ(ch, 0x5A);
}

TEST_F(Recorder, InitTakesTheNameAndValidSizes) {
    std::string longName(6000, 'n');
    for (int i = 0; i < 6000; ++i) longName[size_t(i)] = char('a' + i % 26);
    struct Case {
        std::string name;
        int32_t nameLength;
        int32_t bufferSize, sampleRate;
        int32_t result;
        std::string storedName;
    } cases[] = {
        {"Mic", 3, 640, 8000, 1, "Mic"},
        {"Mic", 0, 640, 8000, 1, ""},         // no length: empty name
        {"Mic", -4, 640, 8000, 1, ""},
        {"Microphone", 5, 320, 16000, 1, "Micro"},
        {longName, 6000, 640, 8000, 1, longName.substr(0, 5100)},
        {"Mic", 3, 1, 8000, 1, "Mic"},        // the smallest block
        {"Mic", 3, 4128, 48000, 1, "Mic"},    // the largest block
        // Sizes that would overrun a block are refused; the name is taken.
        {"Mic", 3, 0, 8000, 0, "Mic"},
        {"Mic", 3, -640, 8000, 0, "Mic"},
        {"Mic", 3, 4129, 8000, 0, "Mic"},
        {"Mic", 3, 640, 0, 0, "Mic"},
        {"Mic", 3, 640, -8000, 0, "Mic"},
    };
    for (const Case& c : cases) {
        AudioRec r(0);
        SCOPED_TRACE(c.nameLength);
        SCOPED_TRACE(c.bufferSize);
        EXPECT_EQ(r.init(c.name.c_str(), c.nameLength, c.bufferSize, c.sampleRate), c.result);
        EXPECT_EQ(r.facts().stream.name, c.storedName);
        if (c.result == 1) {
            EXPECT_EQ(r.currentState(), RecorderState::Ready);
            EXPECT_EQ(r.facts().bufferSize, c.bufferSize);
            EXPECT_EQ(r.facts().sampleRate, c.sampleRate);
        } else {
            EXPECT_EQ(r.currentState(), RecorderState::Created);  // nothing else changed
            EXPECT_EQ(r.facts().bufferSize, 640);
            EXPECT_EQ(r.facts().sampleRate, 8000);
        }
    }
    // A refusal on a Ready recorder keeps its earlier format and state.
    AudioRec r(0);
    ASSERT_EQ(r.init("A", 1, 320, 16000), 1);
    EXPECT_EQ(r.init("B", 1, 5000, 16000), 0);
    EXPECT_EQ(r.currentState(), RecorderState::Ready);
    EXPECT_EQ(r.facts().bufferSize, 320);
    EXPECT_STREQ(r.facts().stream.name.c_str(), "B");
}

TEST_F(Recorder, InitOnARunningRecorderOnlyChangesTheName) {
    auto r = openRecorder(kMic, 640, 8000);
    EXPECT_EQ(r->init("Other", 5, 640, 8000), 1);  // same format: 1
    EXPECT_STREQ(r->facts().stream.name.c_str(), "Other");
    EXPECT_EQ(r->init("Third", 5, 320, 8000), 0);  // different: 0, format stays
    EXPECT_EQ(r->init("Third", 5, 640, 16000), 0);
    EXPECT_EQ(r->init("Third", 5, 9999, 8000), 0);
    EXPECT_STREQ(r->facts().stream.name.c_str(), "Third");
    EXPECT_EQ(r->facts().bufferSize, 640);
    EXPECT_EQ(r->facts().sampleRate, 8000);
    EXPECT_EQ(r->currentState(), RecorderState::Capturing);
    r->close();
}

// Init from another thread while an open is under way (Java's, or the
// driver thread's reopen): init answers at once, as on a capturing recorder,
// without waiting for the open, which keeps the values it opened with.
TEST_F(Recorder, InitDuringAnOpenOnlyChangesTheName) {
    struct Case {
        int32_t bufferSize, sampleRate, answer;
    };
    for (const Case c : {Case{320, 16000, 0}, Case{640, 8000, 1}}) {
        SCOPED_TRACE(c.bufferSize);
        auto r = initRecorder(kMic, 640, 8000);
        wave().delayOpen(1500);
        std::atomic<int32_t> opened{0};
        std::thread opener([&] { opened = r->open(); });
        ASSERT_TRUE(waitFor([&] { return r->currentState() == RecorderState::Opening; }));
        EXPECT_EQ(r->init("Other", 5, c.bufferSize, c.sampleRate), c.answer);
        // Answered while the driver still holds the open.
        EXPECT_EQ(r->currentState(), RecorderState::Opening);
        opener.join();
        wave().delayOpen(0);
        EXPECT_GT(opened.load(), 0);
        EXPECT_EQ(r->currentState(), RecorderState::Capturing);
        EXPECT_STREQ(r->facts().stream.name.c_str(), "Other");
        EXPECT_EQ(r->facts().bufferSize, 640);
        EXPECT_EQ(r->facts().sampleRate, 8000);
        r->close();
    }
}

TEST_F(Recorder, FindBlockFinishedModeTakesTheFirstDoneOrUntouchedBlock) {
    AudioRec r(0);
    ASSERT_EQ(r.init("", 0, 640, 8000), 1);
    std::span<WaveBlock> ring = blocksOf(r);
    // All untouched (flags 0): the start itself qualifies; a bad start means 0.
    EXPECT_EQ(r.findBlock(7, BlockMode::Finished), 7);
    EXPECT_EQ(r.findBlock(-5, BlockMode::Finished), 0);
    EXPECT_EQ(r.findBlock(40, BlockMode::Finished), 0);

    for (WaveBlock& b : ring) b.header.dwFlags = platform::WHDR_PREPARED | platform::WHDR_INQUEUE;
    ring[12].header.dwFlags = platform::WHDR_PREPARED | platform::WHDR_DONE;
    struct Case {
        int32_t start, found;
    } cases[] = {{5, 12}, {12, 12}, {13, 12} /* wraps round */, {39, 12}, {-1, 12}, {99, 12}};
    for (auto cs : cases) EXPECT_EQ(r.findBlock(cs.start, BlockMode::Finished), cs.found) << cs.start;

    // Nothing done or free: the start comes back as given, even out of range.
    ring[12].header.dwFlags = platform::WHDR_PREPARED | platform::WHDR_INQUEUE;
    for (int32_t start : {0, 5, 39, 57, -3}) EXPECT_EQ(r.findBlock(start, BlockMode::Finished), start);
    // Only the first blockCount blocks form the ring.
    r.presetBlockCount(10);
    ring[20].header.dwFlags = platform::WHDR_DONE;
    EXPECT_EQ(r.findBlock(3, BlockMode::Finished), 3);
    ring[9].header.dwFlags = platform::WHDR_DONE;
    EXPECT_EQ(r.findBlock(3, BlockMode::Finished), 9);
    EXPECT_EQ(r.findBlock(25, BlockMode::Finished), 9);  // out of range starts at 0
}

TEST_F(Recorder, FindBlockFreeModeProbesTheDriverAFullTurnPlusOne) {
    auto r = openRecorder();  // all 40 blocks queued; the driver holds them (no pace)
    ASSERT_EQ(wave().heldBlocks(), 40);
    int before = wave().unprepareCalls();
    EXPECT_EQ(r->findBlock(7, BlockMode::Free), 7);
    EXPECT_EQ(wave().unprepareCalls() - before, 41);
    EXPECT_EQ(r->findBlock(77, BlockMode::Free), 77);  // not clamped
    EXPECT_EQ(wave().unprepareCalls() - before, 82);
    EXPECT_EQ(r->findBlock(3, BlockMode::Finished), 3);  // none done either
    r->close();
    expectNothingHeld(*r);
}

TEST_F(Recorder, RequeueBlockNeedsAnOpeningOrCapturingRecorder) {
    AudioRec r(0);
    EXPECT_FALSE(r.requeueBlock(0, false));
    ASSERT_EQ(r.init("", 0, 640, 8000), 1);
    EXPECT_FALSE(r.requeueBlock(0, true));
    EXPECT_EQ(wave().prepareCalls(), 0);
    EXPECT_EQ(wave().opens().size(), 0u);  // no reopen either
}

TEST_F(Recorder, RequeueBlockReopensOnlyWhenAsked) {
    auto r = openRecorder(kMic, 320);
    // A reset returns every block done; the callback hands each one back.
    wave().reset(r->facts().stream.handle);
    ASSERT_TRUE(waitFor([&] { return r->facts().storeLen == 40 * 320; }));
    ASSERT_TRUE(waitFor([&] { return wave().heldBlocks() == 40; }));
    for (const WaveBlock& b : blocksOf(*r)) EXPECT_EQ(b.header.dwBufferLength, 320u);
    // A failed prepare or add without reopen: false, no new open.
    wave().failPrepareOnCall(1, platform::MMSYSERR_NOMEM);
    EXPECT_FALSE(r->requeueBlock(6, false));
    wave().failAddOnCall(1, platform::MMSYSERR_NOMEM);
    EXPECT_FALSE(r->requeueBlock(6, false));
    EXPECT_EQ(wave().opens().size(), 1u);
    // With reopen: the recorder closes and opens its device again.
    wave().failAddOnCall(1, platform::MMSYSERR_NOMEM);
    EXPECT_FALSE(r->requeueBlock(6, true));
    EXPECT_EQ(wave().opens().size(), 2u);
    EXPECT_EQ(r->currentState(), RecorderState::Capturing);
    r->close();
    expectNothingHeld(*r);
}
