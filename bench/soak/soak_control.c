/*
 * The soak run's controls, started by Soak beside each row on the same
 * server at the same time:
 *
 *   soak_control duplex SINK SOURCE RATE BLOCK AHEAD SECONDS TAIL OUT
 *       a plain libpulse full-duplex client doing the soak call's job on a
 *       pair of devices of its own: a tone of 987.5 Hz written to SINK one
 *       block of BLOCK samples per block time, AHEAD blocks ahead, for
 *       SECONDS, then TAIL silent blocks; SOURCE (the sink's loopback)
 *       recorded with 10 ms fragments and cut into blocks of BLOCK samples.
 *       The recording goes to the file OUT (raw 16-bit mono), checked by
 *       the same tone check as the library's calls.
 *   soak_control wake SECONDS
 *       a thread that asks to wake every 1 ms and records how late it woke.
 *
 * Both print "ready" once set up, then read the start time t0 (a
 * CLOCK_MONOTONIC time in ns, Java's System.nanoTime on Linux) from standard
 * input, and print one line of results ("key=value ...") when done. Times in
 * the results are from t0. The playback and capture streams ask for what the
 * library's backend asks for (120 ms target, start at one frame, 10 ms
 * capture fragments), and a thread of its own reads the captured blocks
 * one at a time with a blocking read, as the calls' readers do, so the two
 * clients differ only by the library. Gaps between reads count from the
 * first block holding the tone, as the calls' do.
 */
#define _GNU_SOURCE
#include <pulse/pulseaudio.h>

#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define FREQ_NUM 1975
#define FREQ_DEN 2
#define AMPLITUDE 8000
#define READ_TAIL_NS 1000000000LL
#define NS 1000000000LL

static int64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * NS + t.tv_nsec;
}

/* Sleeps until the CLOCK_MONOTONIC deadline; returns how late it woke. */
static int64_t sleep_until(int64_t deadline) {
    struct timespec t = {(time_t)(deadline / NS), (long)(deadline % NS)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL) != 0) {
    }
    int64_t late = now_ns() - deadline;
    return late > 0 ? late : 0;
}

static void die(const char *what) {
    fprintf(stderr, "soak_control: %s\n", what);
    exit(1);
}

static int64_t read_t0(void) {
    long long t0;
    fflush(stdout);
    if (scanf("%lld", &t0) != 1) die("no start time on standard input");
    return (int64_t)t0;
}

/* ---- the 1 ms wake-up loop ---- */

static int wake(double seconds) {
    printf("ready\n");
    int64_t t0 = read_t0();
    int64_t end = t0 + (int64_t)(seconds * NS);
    int64_t worst = 0, worst_at = 0, wakes = 0, over5 = 0, over20 = 0;
    for (int64_t due = t0; due < end; due += 1000000) {
        int64_t late = sleep_until(due);
        /* A late wake-up skips the dues it overslept: one stall, one count. */
        if (late >= 1000000) due += late / 1000000 * 1000000;
        wakes++;
        if (late > 5000000) over5++;
        if (late > 20000000) over20++;
        if (late > worst) {
            worst = late;
            worst_at = due - t0;
        }
    }
    printf("wakes=%lld worst_ms=%.3f worst_at_s=%.3f over5ms=%lld over20ms=%lld\n", (long long)wakes, worst / 1e6,
           worst_at / 1e9, (long long)over5, (long long)over20);
    return 0;
}

/* ---- the plain duplex client ---- */

typedef struct {
    pa_threaded_mainloop *loop;
    pa_context *ctx;
    pa_stream *play;
    pa_stream *rec;
    unsigned rate;
    unsigned block; /* samples */
    int64_t t0;
    /* recording, preallocated for the whole run; only the mainloop thread writes */
    int16_t *pcm;
    size_t cap, len, dropped;
    size_t in_block;
    int heard; /* the tone has arrived: gaps count from here */
    int64_t ready_blocks; /* completed, not yet taken by the reader */
    int stop;
    int64_t last_block;
    int64_t worst_gap, worst_gap_at;
    int64_t long_gaps;
    int64_t blocks_read;
    int64_t underflows;
    int64_t quiet_after; /* the stream's own end: underflows after it are not counted */
    int failed;
} Duplex;

static void ctx_state(pa_context *c, void *u) {
    Duplex *d = u;
    pa_context_state_t s = pa_context_get_state(c);
    if (s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s)) pa_threaded_mainloop_signal(d->loop, 0);
}

static void stream_state(pa_stream *st, void *u) {
    Duplex *d = u;
    pa_stream_state_t s = pa_stream_get_state(st);
    if (!PA_STREAM_IS_GOOD(s)) d->failed = 1;
    if (s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s)) pa_threaded_mainloop_signal(d->loop, 0);
}

static void underflow(pa_stream *st, void *u) {
    (void)st;
    Duplex *d = u;
    if (!d->quiet_after || now_ns() < d->quiet_after) d->underflows++;
}

/* Captured audio in, cut into blocks; a block's completion is a "read". */
static void readable(pa_stream *st, size_t n, void *u) {
    (void)n;
    Duplex *d = u;
    const void *data;
    size_t bytes;
    while (pa_stream_readable_size(st) > 0) {
        if (pa_stream_peek(st, &data, &bytes) < 0 || bytes == 0) return;
        size_t samples = bytes / 2;
        for (size_t i = 0; i < samples; i++) {
            int16_t x = data ? ((const int16_t *)data)[i] : 0;
            if (x > AMPLITUDE / 2 || x < -AMPLITUDE / 2) d->heard = 1;
            if (d->len < d->cap)
                d->pcm[d->len++] = x;
            else
                d->dropped++;
        }
        pa_stream_drop(st);
        d->in_block += samples;
        if (d->in_block >= d->block) {
            d->ready_blocks += d->in_block / d->block;
            d->in_block %= d->block;
            pa_threaded_mainloop_signal(d->loop, 0);
        }
    }
}

/* The reading thread, as a softphone's: a blocking read of one block at a
 * time; a gap is the time between two reads that returned a block. */
static void *reader(void *u) {
    Duplex *d = u;
    pa_threaded_mainloop_lock(d->loop);
    for (;;) {
        while (!d->stop && d->ready_blocks == 0) pa_threaded_mainloop_wait(d->loop);
        if (d->stop) break;
        d->ready_blocks--;
        int64_t now = now_ns();
        if (!d->heard) continue;
        if (d->last_block) {
            int64_t gap = now - d->last_block;
            if (gap > d->worst_gap) {
                d->worst_gap = gap;
                d->worst_gap_at = now - d->t0;
            }
            if (gap * 2 >= 3 * (int64_t)d->block * NS / d->rate) d->long_gaps++;
        }
        d->last_block = now;
        d->blocks_read++;
    }
    pa_threaded_mainloop_unlock(d->loop);
    return NULL;
}

static void wait_ready(Duplex *d, pa_stream *st) {
    while (pa_stream_get_state(st) != PA_STREAM_READY) {
        if (d->failed) die("stream failed");
        pa_threaded_mainloop_wait(d->loop);
    }
}

static double tone_sample(long long j, unsigned rate) {
    long long period = (long long)FREQ_DEN * rate;
    long long p = (j * FREQ_NUM) % period;
    return round(AMPLITUDE * sin(2 * M_PI * (double)p / (double)period));
}

static int duplex(int argc, char **argv) {
    if (argc != 10) die("duplex SINK SOURCE RATE BLOCK AHEAD SECONDS TAIL OUT");
    Duplex d;
    memset(&d, 0, sizeof d);
    const char *sink = argv[2], *source = argv[3], *out = argv[9];
    d.rate = (unsigned)atoi(argv[4]);
    d.block = (unsigned)atoi(argv[5]);
    int ahead = atoi(argv[6]);
    double seconds = atof(argv[7]);
    int tail = atoi(argv[8]);
    if (d.rate < 8000 || d.block == 0 || ahead < 1 || seconds <= 0 || tail < 0) die("bad arguments");
    int64_t block_ns = (int64_t)d.block * NS / d.rate;
    /* The whole run and a margin, touched now so the read callback never faults in pages. */
    d.cap = (size_t)((seconds + 3.0 + (tail * block_ns + READ_TAIL_NS) / 1e9) * d.rate);
    d.pcm = calloc(d.cap, sizeof(int16_t));
    if (!d.pcm) die("no memory");
    memset(d.pcm, 0, d.cap * sizeof(int16_t));

    d.loop = pa_threaded_mainloop_new();
    d.ctx = pa_context_new(pa_threaded_mainloop_get_api(d.loop), "soak control");
    pa_context_set_state_callback(d.ctx, ctx_state, &d);
    if (pa_context_connect(d.ctx, NULL, PA_CONTEXT_NOAUTOSPAWN, NULL) < 0) die("no server");
    pa_threaded_mainloop_lock(d.loop);
    if (pa_threaded_mainloop_start(d.loop) < 0) die("no mainloop");
    while (pa_context_get_state(d.ctx) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(d.ctx))) die("connection failed");
        pa_threaded_mainloop_wait(d.loop);
    }
    pa_sample_spec format = {PA_SAMPLE_S16LE, d.rate, 1};
    pa_buffer_attr pa = {(uint32_t)-1, (uint32_t)pa_usec_to_bytes(120000, &format), 2, (uint32_t)-1, (uint32_t)-1};
    pa_buffer_attr ra = {(uint32_t)-1, (uint32_t)-1, (uint32_t)-1, (uint32_t)-1,
                         (uint32_t)pa_usec_to_bytes(10000, &format)};
    d.play = pa_stream_new(d.ctx, "soak control playback", &format, NULL);
    d.rec = pa_stream_new(d.ctx, "soak control capture", &format, NULL);
    if (!d.play || !d.rec) die("no stream");
    pa_stream_set_state_callback(d.play, stream_state, &d);
    pa_stream_set_state_callback(d.rec, stream_state, &d);
    pa_stream_set_underflow_callback(d.play, underflow, &d);
    pa_stream_set_read_callback(d.rec, readable, &d);
    pa_stream_flags_t flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE;
    if (pa_stream_connect_playback(d.play, sink, &pa, flags, NULL, NULL) < 0) die("playback refused");
    if (pa_stream_connect_record(d.rec, source, &ra, flags) < 0) die("capture refused");
    wait_ready(&d, d.play);
    wait_ready(&d, d.rec);
    pa_threaded_mainloop_unlock(d.loop);

    printf("ready\n");
    int64_t t0 = read_t0();
    pa_threaded_mainloop_lock(d.loop);
    d.t0 = t0;
    d.ready_blocks = 0; /* blocks from before the start are not reads */
    size_t t0_sample = d.len;
    pa_threaded_mainloop_unlock(d.loop);
    pthread_t rt;
    if (pthread_create(&rt, NULL, reader, &d) != 0) die("no reader thread");
    int64_t end = t0 + (int64_t)(seconds * NS);

    /* The writer, as Soak's: blocks 0 to ahead-1 at t0, block b at t0 + (b - ahead) block times. */
    size_t bytes = d.block * sizeof(int16_t);
    int16_t *buf = malloc(bytes);
    if (!buf) die("no memory");
    long long generated = 0, written = 0, refused = 0, tone_blocks = -1;
    int64_t worst_late = 0, worst_late_at = 0, worst_write = 0, worst_write_at = 0;
    for (long long b = 0;; b++) {
        int64_t due = t0 + (b > ahead ? b - ahead : 0) * block_ns;
        if (tone_blocks < 0 && due >= end) tone_blocks = b;
        if (tone_blocks >= 0 && b >= tone_blocks + tail) break;
        int64_t late = sleep_until(due);
        if (b >= ahead && late > worst_late) {
            worst_late = late;
            worst_late_at = due - t0;
        }
        for (unsigned i = 0; i < d.block; i++) buf[i] = tone_blocks < 0 ? (int16_t)tone_sample(generated++, d.rate) : 0;
        int64_t w0 = now_ns();
        pa_threaded_mainloop_lock(d.loop);
        int r = pa_stream_write(d.play, buf, bytes, NULL, 0, PA_SEEK_RELATIVE);
        pa_threaded_mainloop_unlock(d.loop);
        int64_t took = now_ns() - w0;
        if (took > worst_write) {
            worst_write = took;
            worst_write_at = w0 - t0;
        }
        if (r == 0)
            written++;
        else
            refused++;
    }
    pa_threaded_mainloop_lock(d.loop);
    d.quiet_after = now_ns() + 2 * block_ns;
    pa_threaded_mainloop_unlock(d.loop);
    int64_t read_end = t0 + (int64_t)(seconds * NS) + READ_TAIL_NS + tail * 40000000LL;
    sleep_until(read_end);

    pa_threaded_mainloop_lock(d.loop);
    d.stop = 1;
    pa_threaded_mainloop_signal(d.loop, 0);
    pa_threaded_mainloop_unlock(d.loop);
    pthread_join(rt, NULL);
    pa_threaded_mainloop_lock(d.loop);
    pa_stream_disconnect(d.rec);
    pa_stream_disconnect(d.play);
    Duplex r = d;
    pa_threaded_mainloop_unlock(d.loop);
    pa_threaded_mainloop_stop(d.loop);

    FILE *f = fopen(out, "wb");
    if (!f || fwrite(r.pcm, sizeof(int16_t), r.len, f) != r.len || fclose(f) != 0) die("cannot write the recording");
    printf("generated=%lld written=%lld refused=%lld blocks_read=%lld recorded=%zu dropped=%zu underflows=%lld"
           " worst_gap_ms=%.3f worst_gap_at_s=%.3f long_gaps=%lld writer_late_ms=%.3f writer_late_at_s=%.3f"
           " write_call_ms=%.3f write_call_at_s=%.3f t0_sample=%zu\n",
           generated, written, refused, (long long)r.blocks_read, r.len, r.dropped, (long long)r.underflows,
           r.worst_gap / 1e6, r.worst_gap_at / 1e9, (long long)r.long_gaps, worst_late / 1e6, worst_late_at / 1e9,
           worst_write / 1e6, worst_write_at / 1e9, t0_sample);
    return 0;
}

int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "wake") == 0) return wake(atof(argv[2]));
    if (argc >= 2 && strcmp(argv[1], "duplex") == 0) return duplex(argc, argv);
    fprintf(stderr, "usage: soak_control duplex SINK SOURCE RATE BLOCK AHEAD SECONDS TAIL OUT | wake SECONDS\n");
    return 2;
}
