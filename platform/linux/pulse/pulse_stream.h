// One open wave device: a record or playback stream on the sound server and
// the driver thread that hands finished blocks back to the caller.
//
// Threads and locks:
//   - the main loop thread runs the stream's libpulse callbacks with the main
//     loop lock held: it fills capture blocks, pushes playback data (through
//     the stretcher while the rate is not normal) and follows the played
//     position;
//   - the driver thread (one per stream, detached, owning a reference to the
//     stream) marks finished blocks done and calls the caller's callback,
//     with no lock held;
//   - callers (any thread, the driver thread included) queue blocks, reset
//     and close; none of these waits for the driver thread.
// Lock order: main loop lock, then mu_. mu_ guards the block queue, the
// notifications, the header flags and the state flags; it is never held
// while calling into libpulse from outside the main loop thread's callbacks
// or while calling the caller's callback.
#pragma once

#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/linux/pulse/pulse_connection.h"
#include "platform/linux/pulse/pulse_stretch.h"
#include "platform/thread_safety.h"
#include "platform/wave.h"

namespace sonorix::platform::pulse {

enum class Direction { Capture, Playback };

// A fixed ring: no allocation once the stream exists.
template <class T, size_t N>
class Ring {
public:
    bool push(const T& v) {
        if (count_ == N) return false;
        items_[(head_ + count_) % N] = v;
        ++count_;
        return true;
    }
    T& front() { return items_[head_]; }
    T& at(size_t i) { return items_[(head_ + i) % N]; }
    void pop() {
        head_ = (head_ + 1) % N;
        --count_;
    }
    void clear() { head_ = count_ = 0; }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == N; }

private:
    T items_[N];
    size_t head_ = 0, count_ = 0;
};

struct OpenRequest {
    Direction direction;
    uint32_t id;
    WaveFormat format;
    WaveCallback callback;
    uintptr_t instance;
    uint32_t flags;
};

class Stream : public std::enable_shared_from_this<Stream> {
public:
    // Opens a stream; MMSYSERR_NOERROR and the stream, or a wave error code.
    static uint32_t open(const OpenRequest& req, std::shared_ptr<Stream>& out);
    // Starts the driver thread (which sends the open notification) once the
    // stream has its handle.
    uint32_t begin(WaveHandle handle);

    Stream(Connection& conn, const OpenRequest& req, const pa_sample_spec& sampleFormat);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    uint32_t prepare(WaveHeader* h);
    uint32_t unprepare(WaveHeader* h);
    // waveInAddBuffer / waveOutWrite.
    uint32_t queue(WaveHeader* h);
    uint32_t start();
    uint32_t reset();
    // Closes the stream without waiting for the driver thread. Every block is
    // back when it returns and no header is touched again; notifications
    // still due follow on the driver thread, then the close notification,
    // the handle's last, once any callback running at the close has returned.
    // It waits only for the server's answer to a cork (bounded, see
    // kCorkLimit in pulse_stream.cpp).
    uint32_t close(bool notify = true);

    uint32_t setRate(uint32_t rate16_16);
    uint32_t getVolume(uint32_t* volume);
    uint32_t setVolume(uint32_t volume);

    // For tests and benchmarks: the server's index of this stream.
    uint32_t serverIndex();

private:
    struct Entry {
        WaveHeader* hdr;
        uint64_t start;  // playback: input offsets of the block
        uint64_t end;
        uint64_t doneAt;  // playback: output offset of its end, once taken
        uint32_t fill;   // capture: bytes filled so far
    };
    struct Note {
        uint32_t msg;
        WaveHeader* hdr;
        bool owned;  // the driver thread still has to mark hdr done
    };
    static constexpr size_t kQueueMax = 128;
    static constexpr size_t kNotesMax = 512;

    uint32_t connect(Connection::Lock& lock, const char* device, bool phoneRole, Deadline deadline);
    void run();
    void deliver(uint32_t msg, WaveHeader* h);
    void teardown(Connection::Lock&);
    void corkForDelete(Connection::Lock&);
    // Under mu_: hands every queued block back (done now, notification
    // without ownership); used by reset and close.
    void returnAllLocked(bool owned) SONORIX_REQUIRES(mu_);
    void postLocked(uint32_t msg, WaveHeader* h, bool owned) SONORIX_REQUIRES(mu_);
    void fail();

    // Main loop thread, lock held.
    void onRead();
    void onWriteRequest();
    void push();
    bool send(const char* data, size_t n, size_t& writable) SONORIX_REQUIRES(mu_);
    bool sendStretched(size_t& writable) SONORIX_REQUIRES(mu_);
    void noteTaken(size_t from) SONORIX_REQUIRES(mu_);
    void flushIfDry(size_t& writable) SONORIX_REQUIRES(mu_);
    void retireLocked() SONORIX_REQUIRES(mu_);
    void notePlayed(int64_t position);
    void heartbeat();
    void onTiming(int success);
    void feed();
    // Running dry: silence after the last block until the server has
    // played past its end (see pulse_stream.cpp).
    // The server has not played past the last block's end and the margin,
    // and still holds data or is one that keeps it.
    bool padding() const {
        return played_ < padTo_ && (sent_ > played_ || conn_.keepsRemainder(ctx_.get()));
    }
    void padIfDry() SONORIX_REQUIRES(mu_);
    bool sendSilence(size_t n);
    pa_seek_mode_t takeSeekMode();

    static void stateCb(pa_stream* s, void* self);
    static void readCb(pa_stream* s, size_t n, void* self);
    static void writeCb(pa_stream* s, size_t n, void* self);
    static void underflowCb(pa_stream* s, void* self);
    static void timingCb(pa_stream* s, int success, void* self);
    static void kickCb(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self);
    static void beatCb(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);

    Connection& conn_;
    const Direction dir_;
    const WaveCallback cb_;
    const uintptr_t instance_;
    const pa_sample_spec sampleFormat_;
    const size_t frame_;
    WaveHandle handle_ = nullptr;

    // Main loop lock.
    ContextRef ctx_;
    pa_stream* s_ = nullptr;
    int kickFd_ = -1;
    pa_io_event* kickEvent_ = nullptr;
    pa_time_event* beat_ = nullptr;
    pa_operation* timingOp_ = nullptr;
    Clock::time_point timingSince_{};
    bool beatBusy_ = false;
    bool seekOnRead_ = false;  // the next write goes to the server's read index
    // Playback progress. Input offsets count the bytes taken from the
    // blocks, output offsets the bytes handed to the server; they differ
    // once the stretcher has run, and stretch_ maps one to the other.
    // Silence sent while dry is output no input maps to: the stretcher's
    // offsets leave it out (output - padded_).
    uint64_t pushed_ = 0;   // input: bytes taken from the blocks
    uint64_t sent_ = 0;     // output: bytes handed to the server
    uint64_t played_ = 0;   // output: bytes the server has played
    uint64_t padded_ = 0;   // output: silence sent in all
    uint64_t padTo_ = 0;    // output: silence follows the blocks until played up to here
    uint64_t cycle_ = 0;    // smallest step of the server's read index seen (0: none yet)
    int stalls_ = 0;        // polls in a row that found a dry stream's data unread
    uint64_t padExtra_ = 0; // silence beyond the usual, for a server that still sits on what it holds
    uint64_t tlength_ = 0;
    Stretch stretch_;       // the rate other than normal (pulse_stretch.h)

    Mutex mu_;
    std::condition_variable cv_;
    Ring<Entry, kQueueMax> queue_ SONORIX_GUARDED_BY(mu_);
    Ring<Note, kNotesMax> notes_ SONORIX_GUARDED_BY(mu_);
    uint64_t nextStart_ SONORIX_GUARDED_BY(mu_) = 0;
    bool closed_ SONORIX_GUARDED_BY(mu_) = false;
    bool notifyClose_ SONORIX_GUARDED_BY(mu_) = true;
    bool failed_ SONORIX_GUARDED_BY(mu_) = false;
    bool started_ SONORIX_GUARDED_BY(mu_) = false;
};

}  // namespace sonorix::platform::pulse
