/*
 * Answers the library's JNI calls from a function table working on the host's own byte arrays.
 * Each array function resolves its handle through arrayOf, and the two region copies then pass
 * inRange before touching memory. Misuse of these functions is tallied in one shared record and
 * the run goes on.
 */
#include "fake_jni.h"

namespace host {

namespace {

JniStats g_stats;
JNINativeInterface_ g_table;
JNIEnv_ g_env;

// A call made while an exception is pending is counted but still carried out. Null makes the
// caller return 0 or copy nothing.
JArray* arrayOf(jarray a) {
    JniStats& s = g_stats;
    ++s.calls;
    if (s.pending) ++s.callWhilePending;
    if (a == nullptr) {
        ++s.nullArray;
        return nullptr;
    }
    auto* r = reinterpret_cast<JArray*>(a);
    if (r->magic != 0x4A415252) {
        ++s.badHandle;
        return nullptr;
    }
    return r;
}

bool inRange(JArray* r, jsize start, jsize len) {
    // The sum is 64-bit because start 2147483647 plus len 1 would overflow jsize. On 320 bytes,
    // start 320 with len 0 passes.
    if (start < 0 || len < 0 || int64_t(start) + len > int64_t(r->bytes.size())) {
        ++g_stats.outOfBounds;
        g_stats.pending = true;
        return false;
    }
    return true;
}

jsize JNICALL getArrayLength(JNIEnv*, jarray a) {
    JArray* r = arrayOf(a);
    return r ? jsize(r->bytes.size()) : 0;
}

void JNICALL getByteArrayRegion(JNIEnv*, jbyteArray a, jsize start, jsize len, jbyte* buf) {
    JArray* r = arrayOf(a);
    if (r == nullptr || !inRange(r, start, len)) return;
    if (len > 0) std::memcpy(buf, r->bytes.data() + start, size_t(len));
}

void JNICALL setByteArrayRegion(JNIEnv*, jbyteArray a, jsize start, jsize len, const jbyte* buf) {
    JArray* r = arrayOf(a);
    if (r == nullptr || !inRange(r, start, len)) return;
    if (len > 0) std::memcpy(r->bytes.data() + start, buf, size_t(len));
}

// Any other JNI function: the library must not call it.
void JNICALL trap() {
    std::fprintf(stderr, "FAIL: the library called a JNI function outside the array functions\n");
    // _Exit need not flush stdio.
    std::fflush(stderr);
    std::_Exit(3);
}

struct Init {
    Init() {
        void** slots = reinterpret_cast<void**>(&g_table);
        // Fill first, since this overwrites every slot, including the three set below.
        for (size_t i = 0; i < sizeof g_table / sizeof(void*); ++i) slots[i] = reinterpret_cast<void*>(&trap);
        g_table.reserved0 = g_table.reserved1 = g_table.reserved2 = g_table.reserved3 = nullptr;
        g_table.GetArrayLength = getArrayLength;
        g_table.GetByteArrayRegion = getByteArrayRegion;
        g_table.SetByteArrayRegion = setByteArrayRegion;
        g_env.functions = &g_table;
    }
} g_init;

}  // namespace

JniStats& stats() { return g_stats; }
JNIEnv* env() { return &g_env; }

}  // namespace host
