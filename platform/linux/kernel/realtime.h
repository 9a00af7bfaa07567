// Real-time scheduling (SCHED_RR) for the audio threads the library owns or
// drives: the sound server's main-loop thread and the device threads, each
// of which blocks once per audio block. Ways tried, in order:
//   1. sched_setscheduler directly, where RLIMIT_RTPRIO (or CAP_SYS_NICE)
//      allows it;
//   2. rtkit (org.freedesktop.RealtimeKit1 on the system bus);
//   3. the realtime portal (org.freedesktop.portal.Realtime, session bus).
// RLIMIT_RTTIME is lowered to the granter's RTTimeUSecMax first (a granter
// refuses a process without that limit) and the priority kept at most its
// MaxRealtimePriority.
//
// Requests are sent by a thread of their own, never by the audio thread: a
// stopped rtkit blocks its caller for the whole D-Bus time-out, and an open
// must stay within its bound. Each request has a short time-out.
//
// Never ask for a Java thread: over its RLIMIT_RTTIME a real-time thread gets
// SIGXCPU, which ends a JVM. Only threads the library created ask, and an
// ending thread withdraws its request first, so no request can reach a
// thread id that the kernel has handed to someone else.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"

namespace sonorix::platform::lnx {

namespace dbus {
class Bus;
}

class RealtimeGrants {
public:
    // The priority asked for (the granter's maximum where that is lower).
    static constexpr int kPriority = 20;
    // Time-out of each D-Bus call.
    static constexpr int kCallTimeoutMs = 300;

    RealtimeGrants();
    ~RealtimeGrants();

    // Asks for tid (a thread of this process that the library owns). Never
    // waits for the answer.
    void threadStarted(pid_t tid);
    // Withdraws a request still waiting, and waits for one being sent for
    // tid (at most the time-outs of its calls).
    void threadEnded(pid_t tid);
    // Asks rtkit to set tid's nice (MakeThreadHighPriority, never real-time:
    // for Java threads). Never waits; nothing is reported. Ignored for an
    // audio thread: rtkit's answer would put it back to SCHED_OTHER.
    void raiseNice(pid_t tid, int nice);
    // Where the one report line goes; a report made before is written now.
    void setLog(LogSink sink);

    // What the first answered request got, for tests: "" while none.
    std::string report();
    // Waits until no request is queued or being sent, at most timeoutMs.
    bool idle(int timeoutMs);

private:
    void run();
    // One request: true when tid now runs SCHED_RR. how names the way, or
    // what each way answered.
    bool grant(pid_t tid, std::string* how);
    bool direct(pid_t tid, std::string* why);
    bool byRtkit(pid_t tid, std::string* why);
    bool byPortal(pid_t tid, std::string* why);
    bool niceByRtkit(pid_t tid, int nice);
    bool rtkitBus(std::string* why);
    void enqueue(pid_t tid, int nice);

    static constexpr int kRealtime = -1000;  // a request for real-time, not a nice
    struct Request {
        pid_t tid;
        int nice;
    };
    void noteOnce(const std::string& first, const std::string& second);

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Request> queue_;
    std::vector<pid_t> audio_;  // started and not yet ended
    pid_t sending_ = 0;
    bool started_ = false;
    std::thread worker_;
    bool stop_ = false;

    // Worker thread only.
    std::unique_ptr<dbus::Bus> system_, session_;

    std::mutex logM_;
    LogSink sink_ = nullptr;
    std::string line1_, line2_;
    bool reported_ = false, written_ = false;
};

// The process's one set of grants, made on first use and never destroyed
// (its thread may be waiting on a bus when the process ends).
RealtimeGrants& processGrants();

// Asks for the calling thread while it lives: made at the start of an audio
// thread the library owns, destroyed as it ends (which withdraws the
// request, waiting for one being answered).
class AudioThread {
public:
    AudioThread();
    ~AudioThread();
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

private:
    pid_t tid_;
};

}  // namespace sonorix::platform::lnx
