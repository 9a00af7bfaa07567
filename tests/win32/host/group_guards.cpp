// Every boundary guard, called across the exported boundary with null,
// short and out-of-range arguments. Results that do not depend on the
// machine's devices are recorded for the cross-platform comparison; the
// rest are checked for what any machine must give.
#include <cstring>
#include <string>

#include "host.h"

using namespace host;

namespace {

// Records a backend-independent result and whether it left an exception.
void rec(const std::string& key, long long r) {
    // The call under test is an argument of rec, so it has already returned when takePending looks
    // for its exception. One key such as enh.null_near gives two entries, guard.enh.null_near and
    // guard.enh.null_near.pending.
    harness().record("guard." + key, r);
    harness().record("guard." + key + ".pending", takePending() ? 1 : 0);
}

}  // namespace

// The blocks share the library's state and depend on their order: index 5 must still be
// unconfigured when the pass-through is checked, and GDestroy comes last.
HOST_GROUP(guards) {
    CHECK_EQ(jcall("GetVersion", api.GetVersion), 30);
    CHECK_EQ(jcall("GInit", api.GInit, 0, 1), 1);

    // GUTFTest: ten fixed bytes, only into an array long enough.
    {
        CHECK_EQ(jcall("GUTFTest null", api.GUTFTest, 0, jbyteArray(nullptr)), 0);
        // Nine bytes is one short of the ten that GUTFTest writes, and the 0x55 fill makes a write
        // at the start visible.
        Array shortArr(9, 0x55);
        CHECK_EQ(jcall("GUTFTest short", api.GUTFTest, 0, shortArr.get()), 0);
        // Covers the null call as well as the short one, since nothing here takes an exception
        // between them.
        CHECK(!takePending());
        CHECK_EQ(shortArr.data()[0], 0x55);
        // Twelve bytes leave two behind the ten written, and these must keep their 0x55 fill.
        Array arr(12, 0x55);
        CHECK_EQ(jcall("GUTFTest", api.GUTFTest, 0, arr.get()), 10);
        const unsigned char want[10] = {0x78, 0xE1, 0xF3, 0xE9, 0xED, 0xF3, 0xFA, 0xD1, 0xBF, 0xBA};
        CHECK(std::memcmp(arr.data(), want, 10) == 0);
        CHECK(arr.data()[10] == 0x55 && arr.data()[11] == 0x55);
    }

    // Enhancer: lengths outside 1..4000 come back unchanged without a read.
    {
        Array nearArr(4096, 7), farArr(4096, 7);
        for (int len : {0, -5, 4001, 1 << 30, -2147483647 - 1}) {
            // An unchanged count of JNI calls shows that the length was refused before either
            // array was touched. 0 and 4001 lie just outside the two ends of the range; the
            // smallest int is written as a subtraction because 2147483648 does not fit an int and
            // would give the list mixed types.
            int before = jniCalls();
            CHECK_EQ(jcall("GKeltoSpeexProcess length", api.GKeltoSpeexProcess, 5, nearArr.get(), len,
                           farArr.get(), 320),
                     len);
            CHECK_EQ(jniCalls(), before);
        }
        // Unconfigured: a pass-through that leaves the bytes as they were.
        for (int i = 0; i < 640; ++i) nearArr.data()[i] = jbyte(i * 7);
        // The snapshot has to be taken before the call, because nearArr is the very array the call
        // could change.
        std::vector<jbyte> copy(nearArr.data(), nearArr.data() + 640);
        CHECK_EQ(jcall("GKeltoSpeexProcess unconfigured", api.GKeltoSpeexProcess, 5, nearArr.get(), 640,
                       farArr.get(), 0),
                 640);
        CHECK(std::memcmp(copy.data(), nearArr.data(), 640) == 0);
        // Index 5 is still unconfigured here. The same call is repeated as enh.null_near_conf once
        // GKeltoSpeexInit has run, so both states are recorded.
        rec("enh.null_near", jcall("enh null near", api.GKeltoSpeexProcess, 5, jbyteArray(nullptr), 320,
                                   farArr.get(), 320));
        // Holds 100 bytes against a stated length of 320, first as the near array and later as the
        // far one.
        Array small(100);
        rec("enh.short_near", jcall("enh short near", api.GKeltoSpeexProcess, 5, small.get(), 320, farArr.get(), 320));
        CHECK_EQ(jcall("GKeltoSpeexInit", api.GKeltoSpeexInit, 5, 0, 1, 0, 1, 0, 1.0f, 8000, 0), 1);
        CHECK(jcall("GetObjID", api.GKeltoSpeexGetObjID, 5) != 0);
        // From here the near array is valid and the far argument is the faulty one.
        rec("enh.null_far", jcall("enh null far", api.GKeltoSpeexProcess, 5, nearArr.get(), 320,
                                  jbyteArray(nullptr), 320));
        rec("enh.short_far", jcall("enh short far", api.GKeltoSpeexProcess, 5, nearArr.get(), 320, small.get(), 320));
        // farArr really holds 4096 bytes, so the array is not short; only the stated length is out
        // of step with the 320 near bytes.
        rec("enh.long_far", jcall("enh long far", api.GKeltoSpeexProcess, 5, nearArr.get(), 320, farArr.get(), 4096));
        rec("enh.null_near_conf", jcall("enh null near", api.GKeltoSpeexProcess, 5, jbyteArray(nullptr), 320,
                                        farArr.get(), 320));
        // Initialising with every switch off answers 0 and also drops the object made above, which
        // is why GetObjID goes from non-zero to 0.
        CHECK_EQ(jcall("GKeltoSpeexInit all off", api.GKeltoSpeexInit, 5, 0, 0, 0, 0, 0, 1.0f, 8000, 0), 0);
        CHECK_EQ(jcall("GetObjID", api.GKeltoSpeexGetObjID, 5), 0);
        rec("enh.rate0", jcall("enh rate 0", api.GKeltoSpeexInit, 6, 0, 1, 0, 1, 0, 1.0f, 0, 0));
        rec("enh.rate_neg", jcall("enh rate -1", api.GKeltoSpeexInit, 6, 0, 1, 0, 1, 0, 1.0f, -8000, 0));
        CHECK_EQ(jcall("GKeltoSpeexDestroy 10", api.GKeltoSpeexDestroy, 10), 0);
        CHECK_EQ(jcall("GKeltoSpeexDestroy -1", api.GKeltoSpeexDestroy, -1), 0);
        // Index 5 has no object any more and still answers 1, so the result tells an accepted
        // index from a refused one such as 10 or -1, not whether something was destroyed.
        CHECK_EQ(jcall("GKeltoSpeexDestroy 5", api.GKeltoSpeexDestroy, 5), 1);
        CHECK_EQ(jcall("GKeltoSpeexDestroy 6", api.GKeltoSpeexDestroy, 6), 1);
    }

    // Capture and playback arguments from Java, before any device is opened.
    {
        // The text is 14 bytes long, so 14 is its true length in the calls below, while 200 runs
        // past its end and -3 is negative.
        Array name = Array::of("no such device");
        rec("rec.init_null_name", jcall("rec init null", api.GAudioRecInit, 1, jbyteArray(nullptr), 14, 320, 8000));
        rec("rec.init_short_name", jcall("rec init short", api.GAudioRecInit, 1, name.get(), 200, 320, 8000));
        rec("rec.init_neg_name", jcall("rec init neg", api.GAudioRecInit, 1, name.get(), -3, 320, 8000));
        // The name and its length are valid in this call and the next, which leaves the buffer
        // size as the only unusual argument.
        rec("rec.init_big_buffer", jcall("rec init big", api.GAudioRecInit, 2, name.get(), 14, 1 << 20, 8000));
        rec("rec.init_zero_buffer", jcall("rec init zero", api.GAudioRecInit, 2, name.get(), 14, 0, 8000));
        // Index 3 is never initialised in this group, so these reads, and the writes and closes
        // below, meet an unopened device.
        rec("rec.read_unopened_null", jcall("rec read null", api.GAudioRecRead, 3, jbyteArray(nullptr), 320, 10));
        Array buf(64);
        rec("rec.read_unopened_short", jcall("rec read short", api.GAudioRecRead, 3, buf.get(), 320, 10));
        rec("rec.read_neg", jcall("rec read neg", api.GAudioRecRead, 3, buf.get(), -1, 10));
        rec("play.init_null_name", jcall("play init null", api.GAudioPlayInit, 1, jbyteArray(nullptr), 14, 8000, 1));
        rec("play.init_short_name", jcall("play init short", api.GAudioPlayInit, 1, name.get(), 200, 8000, 1));
        rec("play.init_bad_channels", jcall("play init ch", api.GAudioPlayInit, 2, name.get(), 14, 8000, 0));
        CHECK_EQ(jcall("play write null", api.GAudioPlayWrite, 3, jbyteArray(nullptr), 320), -100);
        Array w(4096);
        // The array holds 4096 bytes, so 4000 is refused for the length itself and not because the
        // array is too short. 320 passes this check, and its result is recorded instead.
        CHECK_EQ(jcall("play write 0", api.GAudioPlayWrite, 3, w.get(), 0), -100);
        CHECK_EQ(jcall("play write 4000", api.GAudioPlayWrite, 3, w.get(), 4000), -100);
        CHECK_EQ(jcall("play write -1", api.GAudioPlayWrite, 3, w.get(), -1), -100);
        rec("play.write_unopened", jcall("play write", api.GAudioPlayWrite, 3, w.get(), 320));
        rec("play.write_short", jcall("play write short", api.GAudioPlayWrite, 3, buf.get(), 320));
        rec("play.speedup_new", jcall("speedup", api.GAudioPlayGetSpeedup, 4));
        rec("play.queue_new", jcall("queue", api.GAudioPlayGetQueue, 4));
        CHECK_EQ(jcall("rec close 10", api.GAudioRecClose, 10), 0);
        CHECK_EQ(jcall("rec close -1", api.GAudioRecClose, -1), 0);
        CHECK_EQ(jcall("play close 10", api.GAudioPlayClose, 10), 0);
        rec("rec.close_unopened", jcall("rec close", api.GAudioRecClose, 3));
        rec("play.close_unopened", jcall("play close", api.GAudioPlayClose, 3));
        // Device lists: never past the stated length, never into a null array.
        for (int len : {0, 4, -1}) {
            // A fresh array for each length, larger than any of them, so a write is caught by the
            // changed fill and not by an overrun.
            Array l(16, 0x55);
            CHECK_EQ(jcall("rec devlist small", api.GAudioRecDevList, 0, l.get(), len), 0);
            CHECK_EQ(jcall("play devlist small", api.GAudioPlayDevList, 0, l.get(), len), 0);
            CHECK(l.data()[0] == 0x55);
        }
        int r = jcall("rec devlist null", api.GAudioRecDevList, 0, jbyteArray(nullptr), 8192);
        CHECK(r == 0);
        // Whether a null array leaves an exception is not judged here; it is taken so that it
        // cannot be mistaken for one from a later call.
        takePending();
        r = jcall("play devlist null", api.GAudioPlayDevList, 0, jbyteArray(nullptr), 8192);
        CHECK(r == 0 || r == -52);
        takePending();
        CHECK_EQ(jcall("GGetIfInCall", api.GGetIfInCall), 0);
    }

    // Network: no mapper before the first GUPNP.
    CHECK_EQ(jcall("GGetUPNPExtIp", api.GGetUPNPExtIp, 0, jbyteArray(nullptr)), -1);

    // Windows by title: length, empty title and missing-window refusals.
    {
        Array t = Array::of("sonorix host: no such window");
        int n = int(t.size());
        for (int len : {0, -1, 1027, -2147483647 - 1}) {
            // Taken once for all six functions, so a single JNI call by any of them fails the
            // comparison at the end of the pass.
            int before = jniCalls();
            // GFindWindow answers 0 both for a refused length and for a missing window; the other
            // functions keep these apart as -1 and -2.
            CHECK_EQ(jcall("GFindWindow len", api.GFindWindow, 0, t.get(), len), 0);
            CHECK_EQ(jcall("GShowWindow len", api.GShowWindow, 0, t.get(), len, 0), -1);
            CHECK_EQ(jcall("GSetWindowLong len", api.GSetWindowLong, 0, t.get(), len, -21, 5LL), -1);
            CHECK_EQ(jcall("GSetWindowPos len", api.GSetWindowPos, 0, t.get(), len, 0, 0, 10, 10, 0), -1);
            CHECK_EQ(jcall("GMoveWindow len", api.GMoveWindow, 0, t.get(), len, 0, 0, 10, 10), -1);
            CHECK_EQ(jcall("GSetParent len", api.GSetParent, 0, t.get(), len, t.get(), n), -1);
            CHECK_EQ(jniCalls(), before);
        }
        // The first byte is NUL, so the title is empty although the stated length is 8 and an 'x'
        // follows.
        Array empty(8, 0);
        empty.data()[1] = 'x';
        CHECK_EQ(jcall("GFindWindow empty", api.GFindWindow, 0, empty.get(), 8), -4);
        CHECK_EQ(jcall("GShowWindow empty", api.GShowWindow, 0, empty.get(), 8, 0), -4);
        CHECK_EQ(jcall("GSetWindowLong empty", api.GSetWindowLong, 0, empty.get(), 8, -21, 5LL), -4);
        CHECK_EQ(jcall("GSetWindowPos empty", api.GSetWindowPos, 0, empty.get(), 8, 0, 0, 1, 1, 0), -4);
        CHECK_EQ(jcall("GMoveWindow empty", api.GMoveWindow, 0, empty.get(), 8, 0, 0, 1, 1), -4);
        CHECK_EQ(jcall("GSetParent empty", api.GSetParent, 0, empty.get(), 8, t.get(), n), -4);
        // Together with the next line this fixes the order of the checks: child length first (-1),
        // then parent length (-11), and only then the empty child title (-4).
        CHECK_EQ(jcall("GSetParent parent 1027", api.GSetParent, 0, empty.get(), 8, t.get(), 1027), -11);
        CHECK_EQ(jcall("GSetParent child 0", api.GSetParent, 0, t.get(), 0, t.get(), 1027), -1);
        // An array shorter than the length: the length is checked before any
        // copy, so nothing is copied, no exception is left pending, and the
        // title counts as empty.
        Array shortT(3, 'a');
        // The answer is -4 for an empty title, not the 0 that a search for a missing "aaa" would
        // give.
        CHECK_EQ(jcall("GFindWindow short", api.GFindWindow, 0, shortT.get(), 10), -4);
        CHECK(!takePending());
        CHECK_EQ(jcall("GShowWindow short", api.GShowWindow, 0, shortT.get(), 10, 0), -4);
        CHECK(!takePending());
        CHECK_EQ(jcall("GFindWindow null", api.GFindWindow, 0, jbyteArray(nullptr), 10), -4);
        // Unlike after the short array, an exception is tolerated here, and it is taken before the
        // next call.
        takePending();
        // The child is missing in both calls, so a null parent array must not change the answer.
        CHECK_EQ(jcall("GSetParent null parent", api.GSetParent, 0, t.get(), n, jbyteArray(nullptr), 10),
                 jcall("GSetParent missing child", api.GSetParent, 0, t.get(), n, t.get(), n));
        takePending();
        CHECK_EQ(jcall("GFindWindow missing", api.GFindWindow, 0, t.get(), n), 0);
        CHECK_EQ(jcall("GShowWindow missing", api.GShowWindow, 0, t.get(), n, 5), -2);
        CHECK_EQ(jcall("GSetWindowLong missing", api.GSetWindowLong, 0, t.get(), n, -21, 5LL), -2);
        CHECK_EQ(jcall("GSetWindowPos missing", api.GSetWindowPos, 0, t.get(), n, 0, 0, 1, 1, 0), -2);
        CHECK_EQ(jcall("GMoveWindow missing", api.GMoveWindow, 0, t.get(), n, 0, 0, 1, 1), -2);
        // A parent length of 0 is not refused like a child length of 0: the call goes on to look
        // for the child and reports it missing.
        CHECK_EQ(jcall("GSetParent missing", api.GSetParent, 0, t.get(), n, t.get(), 0), -2);
    }

    int idle = jcall("GGetIfIdle -1", api.GGetIfIdle, 0, -1);
    // The windows group expects -1 where the system gives no last input time and 0 where it does,
    // so both are accepted.
    CHECK(idle == 0 || idle == -1);
    CHECK_EQ(jcall("GDestroy", api.GDestroy), 1);
    // GDestroy can be repeated with the same answer, and GetVersion does not depend on the library
    // being initialised.
    CHECK_EQ(jcall("GDestroy again", api.GDestroy), 1);
    CHECK_EQ(jcall("GetVersion after destroy", api.GetVersion), 30);
}
