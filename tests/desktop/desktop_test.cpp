// The desktop methods on the simulated desktop, called through their JNI
// entries: title-length and empty-title rules, the result tables, the order
// of GSetParent's checks, the idle arithmetic and the priority setter.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "support/settings.h"
#include "platform/sim/sim.h"
#include "tests/support/fake_jni.h"
#include "voxlane_Sonorix.h"

namespace sonorix {
namespace {

using platform::WindowHandle;

// Calls the native entries directly with a fake JNI environment, then checks both the returned
// code and what the simulated desktop and kernel recorded. A test adds windows, builds Java arrays
// with bytes(), makes its calls and reads back desk().lookups() and desk().calls(). Those records
// grow through the test, so the indexes used in the checks follow the order of the calls. The
// kMethods table runs the shared title rules over six entries, while GSetParent's parent argument,
// the idle check and the priority setter have tests of their own.
class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        sim::resetAll();
        // The setter answers without a system call when the stored class equals the requested one,
        // so a class left by an earlier test could hide a call that the priority test expects.
        g_settings.priorityClass.store(-1);
    }
    void TearDown() override { sim::resetAll(); }

    sim::SimDesktop& desk() { return sim::desktop(); }
    JNIEnv* env() { return jni.env(); }
    // The array is exactly s.size() bytes long, embedded NULs included and no terminator added.
    // Tests pass the length argument separately, so the two can disagree on purpose.
    jbyteArray bytes(const std::string& s) {
        jbyteArray a = jni.newArray(s.size());
        if (!s.empty()) std::memcpy(testing::FakeJni::bytes(a).data(), s.data(), s.size());
        return a;
    }

    // A fixture is built anew for each test, so the call count and the pending exception start
    // fresh. Building arrays through bytes() does not add to jniCalls().
    testing::FakeJni jni;
};

// Every window method with a title, as one call returning a Java value.
struct Method {
    const char* name;
    // Expected results for a length outside 1 to 1026, for a title that is empty or cannot be read
    // in full, and for a title no window has. They are jlong because GFindWindow returns a handle;
    // the other results are widened.
    jlong badLength, empty, notFound;
    // Lambdas without captures convert to this plain pointer. Each one fixes the method's other
    // arguments, so only the title and its length vary.
    jlong (*call)(JNIEnv*, jbyteArray, jint);
};

// The onException array in AFailingSystemLayerGivesTheOnExceptionValues is matched to these rows
// by index, so a row added or moved here needs the same change there. GFindWindow gives 0 both for
// a bad length and for a missing window, but -4 for an empty title.
const Method kMethods[] = {
    {"GFindWindow", 0, -4, 0,
     [](JNIEnv* e, jbyteArray t, jint n) -> jlong { return Java_voxlane_Sonorix_GFindWindow(e, nullptr, 0, t, n); }},
    {"GShowWindow", -1, -4, -2,
     [](JNIEnv* e, jbyteArray t, jint n) -> jlong {
         return Java_voxlane_Sonorix_GShowWindow(e, nullptr, 0, t, n, platform::kSwShow);
     }},
    {"GSetWindowLong", -1, -4, -2,
     [](JNIEnv* e, jbyteArray t, jint n) -> jlong {
         return Java_voxlane_Sonorix_GSetWindowLong(e, nullptr, 0, t, n, platform::kGwlStyle, 0);
     }},
    {"GSetWindowPos", -1, -4, -2,
     [](JNIEnv* e, jbyteArray t, jint n) -> jlong {
         return Java_voxlane_Sonorix_GSetWindowPos(e, nullptr, 0, t, n, 1, 2, 3, 4, 0);
     }},
    {"GMoveWindow", -1, -4, -2,
     [](JNIEnv* e, jbyteArray t, jint n) -> jlong {
         return Java_voxlane_Sonorix_GMoveWindow(e, nullptr, 0, t, n, 1, 2, 3, 4);
     }},
    {"GSetParent (child)", -1, -4, -2,
     [](JNIEnv* e, jbyteArray t, jint n) -> jlong {
         // Parent length 0 asks for a detach, so no parent error can stand in for the child
         // title's own code.
         return Java_voxlane_Sonorix_GSetParent(e, nullptr, 0, t, n, nullptr, 0);
     }},
};

TEST_F(Desktop, LengthOutsideOneTo1026IsRefusedBeforeTheArrayIsRead) {
    // Longer than 1027, so that length could be read in full and only the limit refuses it. The
    // window "w" would be found if a bad length were cut to 1 instead of refused.
    std::string big(1100, 'w');
    desk().addWindow("w");
    for (const Method& m : kMethods) {
        for (jint len : {0, -1, 1027, INT_MIN, INT_MAX}) {
            SCOPED_TRACE(std::string(m.name) + " length " + std::to_string(len));
            EXPECT_EQ(m.call(env(), bytes(big), len), m.badLength);
        }
    }
    EXPECT_EQ(jni.jniCalls(), 0);  // the arrays were not even looked at
    EXPECT_TRUE(desk().lookups().empty());
    EXPECT_TRUE(desk().calls().empty());
}

TEST_F(Desktop, EmptyShortAndNullTitlesGiveMinus4WithoutALookUp) {
    struct Case {
        const char* what;
        std::string array;  // "" with isNull means a null array
        bool isNull;
        jint length;
    };
    // The lengths here all pass the range check, so -4 has to come from the content or from the
    // array. The row with 1026 asked and 1025 there is the longest allowed length with one byte
    // missing.
    const Case cases[] = {
        {"first byte NUL, text after it", std::string("\0Phone", 6), false, 6},
        {"single NUL", std::string("\0", 1), false, 1},
        {"array shorter than the length", "Phone", false, 6},
        {"1026 asked, 1025 there", std::string(1025, 'a'), false, 1026},
        {"null array", "", true, 5},
    };
    for (const Method& m : kMethods) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.name) + ": " + c.what);
            jbyteArray a = c.isNull ? nullptr : bytes(c.array);
            EXPECT_EQ(m.call(env(), a, c.length), m.empty);
        }
    }
    EXPECT_TRUE(desk().lookups().empty());
    // JNI raises a Java exception when a region read runs past the array's end. None may stay
    // pending, or the Java caller would get a throw instead of -4.
    EXPECT_FALSE(jni.exceptionPending());
}

TEST_F(Desktop, NoSuchWindowGivesEachMethodsCode) {
    // With another window present, a lookup that matched loosely would return something other than
    // the not-found code.
    desk().addWindow("Other");
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.call(env(), bytes("Phone"), 5), m.notFound);
    }
    EXPECT_TRUE(desk().calls().empty());
}

TEST_F(Desktop, TitleIsTheGivenBytesUpToTheFirstNul) {
    WindowHandle ab = desk().addWindow("ab");
    // 1026 bytes is the longest title accepted. The distinct first and last bytes make a title
    // shifted or cut by one fail to match.
    std::string full(1026, 'x');
    full[0] = 'T';
    full[1025] = 'Z';
    WindowHandle longOne = desk().addWindow(full);
    WindowHandle one = desk().addWindow("Q");
    // The literal is split because a hex escape takes every hex digit after it, and the "b" and
    // "e" of "ber" would be read as part of \xBC.
    std::string utf8 = "Anruf \xC3\xBC" "ber Netz";  // bytes above 0x7F pass unchanged
    WindowHandle u = desk().addWindow(utf8);

    EXPECT_EQ(Java_voxlane_Sonorix_GFindWindow(env(), nullptr, 0, bytes(std::string("ab\0cd", 5)), 5), jlong(ab));
    // Only the first `length` bytes count, whatever the array holds after them.
    EXPECT_EQ(Java_voxlane_Sonorix_GFindWindow(env(), nullptr, 0, bytes("abcdef"), 2), jlong(ab));
    // The array holds 1030 bytes and the length is 1026, so "more" must not reach the lookup.
    EXPECT_EQ(Java_voxlane_Sonorix_GFindWindow(env(), nullptr, 0, bytes(full + "more"), 1026), jlong(longOne));
    EXPECT_EQ(Java_voxlane_Sonorix_GFindWindow(env(), nullptr, 0, bytes("Q"), 1), jlong(one));
    EXPECT_EQ(Java_voxlane_Sonorix_GFindWindow(env(), nullptr, 0, bytes(utf8), jint(utf8.size())), jlong(u));

    auto seen = desk().lookups();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], "ab");
    EXPECT_EQ(seen[1], "ab");
    EXPECT_EQ(seen[2], full);
    EXPECT_EQ(seen[3], "Q");
    EXPECT_EQ(seen[4], utf8);
    EXPECT_FALSE(jni.exceptionPending());
}

TEST_F(Desktop, ShowWindowReportsTheVisibilityBeforeTheCall) {
    WindowHandle w = desk().addWindow("Phone");
    auto show = [&](jint cmd) { return Java_voxlane_Sonorix_GShowWindow(env(), nullptr, 0, bytes("Phone"), 5, cmd); };
    // 2 means the window was visible before the call and 1 that it was hidden. A new window starts
    // visible, so the first hide gives 2 and the second gives 1. A minimized window still counts
    // as visible.
    EXPECT_EQ(show(platform::kSwHide), 2);
    EXPECT_EQ(show(platform::kSwHide), 1);
    EXPECT_EQ(show(platform::kSwShowNormal), 1);
    EXPECT_EQ(show(platform::kSwMinimize), 2);
    desk().failOperations(true);  // a failing ShowWindow reads as "was hidden"
    EXPECT_EQ(show(platform::kSwShow), 1);

    auto calls = desk().calls();
    // The failed call is recorded too, which makes five.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].window, w);
    EXPECT_EQ(calls[2].a, platform::kSwShowNormal);
    EXPECT_EQ(calls[3].a, platform::kSwMinimize);
}

TEST_F(Desktop, SetWindowLongPassesTheLowWordAndReportsAPreviousValue) {
    WindowHandle w = desk().addWindow("Phone");
    auto set = [&](jint index, jlong value) {
        return Java_voxlane_Sonorix_GSetWindowLong(env(), nullptr, 0, bytes("Phone"), 5, index, value);
    };
    // The result is 1 when the previous value was non-zero and 0 otherwise. Only the low 32 bits
    // of the value are stored: 0x7FFF000000000001 becomes 1.
    EXPECT_EQ(set(platform::kGwlStyle, 0x7FFF'0000'0000'0001LL), 1);  // previous style non-zero
    EXPECT_EQ(desk().window(w)->style, 1);
    EXPECT_EQ(set(platform::kGwlExStyle, -1LL), 0);  // previous extended style was 0
    EXPECT_EQ(desk().window(w)->exStyle, -1);
    // The low 32 bits are 0x80000000, which is INT32_MIN as a signed value. The result is 1
    // because the call before left -1.
    EXPECT_EQ(set(platform::kGwlExStyle, 0x1'8000'0000LL), 1);
    EXPECT_EQ(desk().window(w)->exStyle, INT32_MIN);
    EXPECT_EQ(set(-21, 5), 0);  // an index the desktop does not apply
    desk().failOperations(true);
    // The style is 1 at this point, so 0 here comes from the failure. The return value alone
    // cannot tell a failure from a previous value of zero.
    EXPECT_EQ(set(platform::kGwlStyle, 3), 0);

    auto calls = desk().calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].a, platform::kGwlStyle);
    EXPECT_EQ(calls[0].b, 1);
    EXPECT_EQ(calls[2].b, INT32_MIN);
    EXPECT_EQ(calls[3].a, -21);
}

TEST_F(Desktop, SetWindowPosAndMoveWindowPassTheirArguments) {
    WindowHandle w = desk().addWindow("Phone");
    EXPECT_EQ(Java_voxlane_Sonorix_GSetWindowPos(env(), nullptr, 0, bytes("Phone"), 5, -10, 20, 300, 400,
                                                 int32_t(platform::kSwpNoZOrder | platform::kSwpShowWindow)),
              1);
    EXPECT_EQ(Java_voxlane_Sonorix_GMoveWindow(env(), nullptr, 0, bytes("Phone"), 5, 5, 6, 7, 8), 1);
    // Flags of -1 must arrive as 0xFFFFFFFF, with no bit masked off.
    EXPECT_EQ(Java_voxlane_Sonorix_GSetWindowPos(env(), nullptr, 0, bytes("Phone"), 5, 0, 0, 0, 0, -1), 1);
    desk().failOperations(true);
    EXPECT_EQ(Java_voxlane_Sonorix_GSetWindowPos(env(), nullptr, 0, bytes("Phone"), 5, 0, 0, 1, 1, 0), 0);
    EXPECT_EQ(Java_voxlane_Sonorix_GMoveWindow(env(), nullptr, 0, bytes("Phone"), 5, 0, 0, 1, 1), 0);

    auto calls = desk().calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].op, "setPos");
    EXPECT_EQ(calls[0].window, w);
    EXPECT_EQ(calls[0].other, 0u);  // no insert-after window: the top of the order
    EXPECT_EQ(calls[0].a, -10);
    EXPECT_EQ(calls[0].b, 20);
    EXPECT_EQ(calls[0].c, 300);
    EXPECT_EQ(calls[0].d, 400);
    EXPECT_EQ(calls[0].flags, platform::kSwpNoZOrder | platform::kSwpShowWindow);
    EXPECT_EQ(calls[1].op, "move");
    EXPECT_EQ(calls[1].a, 5);
    EXPECT_EQ(calls[1].d, 8);
    // The Java method has no repaint argument; the entry itself asks for the repaint.
    EXPECT_TRUE(calls[1].repaint);
    EXPECT_EQ(calls[2].flags, 0xFFFFFFFFu);
}

TEST_F(Desktop, AFailingSystemLayerGivesTheOnExceptionValues) {
    desk().addWindow("Phone");
    // A usable last input, so the -1 expected from the idle check comes from the throw and not
    // from a missing last input, which gives the same code.
    desk().setLastInput(5u);
    desk().throwOnCall(true);
    // One value per kMethods row, in the same order. GFindWindow reports a failure as 0, the same
    // as no window found.
    const jlong onException[] = {0, -3, -3, -3, -3, -3};
    for (size_t i = 0; i < std::size(kMethods); ++i) {
        SCOPED_TRACE(kMethods[i].name);
        EXPECT_EQ(kMethods[i].call(env(), bytes("Phone"), 5), onException[i]);
    }
    // No window is called "P", which would otherwise give -12, so -3 shows that the exception
    // decides.
    EXPECT_EQ(Java_voxlane_Sonorix_GSetParent(env(), nullptr, 0, bytes("Phone"), 5, bytes("P"), 1), -3);
    EXPECT_EQ(Java_voxlane_Sonorix_GGetIfIdle(nullptr, nullptr, 0, 0), -1);
}

// ---- GSetParent -------------------------------------------------------------

TEST_F(Desktop, SetParentChecksInItsOrder) {
    desk().addWindow("Child");
    desk().addWindow("Parent");
    struct Case {
        const char* what;
        std::string child;
        jint childLength;
        std::string parent;
        jint parentLength;
        jint expected;
    };
    // Rows with two faults show which check comes first: child length (-1), parent length above
    // 1026 (-11), empty child (-4), child lookup (-2), parent lookup (-12). A parent array that is
    // too short gives -12, not the -4 a child gets.
    const Case cases[] = {
        {"child length 0 beats a bad parent length", "Child", 0, "Parent", 1027, -1},
        {"child length -1", "Child", -1, "Parent", 6, -1},
        {"child length 1027", std::string(1027, 'c'), 1027, "Parent", 6, -1},
        {"parent length 1027 beats an empty child", std::string("\0", 1), 1, "Parent", 1027, -11},
        {"parent length INT_MAX", "Child", 5, "Parent", INT_MAX, -11},
        {"empty child", std::string("\0hild", 5), 5, "Parent", 6, -4},
        {"missing child beats a missing parent", "Nobody", 6, "Nobody", 6, -2},
        {"missing parent", "Child", 5, "Nobody", 6, -12},
        {"parent array shorter than its length", "Child", 5, "Parent", 7, -12},
        {"parent named only up to its NUL", "Child", 5, std::string("Par\0ent", 7), 7, -12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Java_voxlane_Sonorix_GSetParent(env(), nullptr, 0, bytes(c.child), c.childLength,
                                                  bytes(c.parent), c.parentLength),
                  c.expected);
    }
    // A null parent array with a positive length is a missing parent, not a request to detach.
    EXPECT_EQ(Java_voxlane_Sonorix_GSetParent(env(), nullptr, 0, bytes("Child"), 5, nullptr, 3), -12);
    EXPECT_TRUE(desk().calls().empty());  // none of these reached SetParent
    EXPECT_FALSE(jni.exceptionPending());
}

TEST_F(Desktop, SetParentAttachesAndDetaches) {
    WindowHandle child = desk().addWindow("Child");
    WindowHandle parent = desk().addWindow("Parent");
    auto setParent = [&](jbyteArray p, jint len) {
        return Java_voxlane_Sonorix_GSetParent(env(), nullptr, 0, bytes("Child"), 5, p, len);
    };
    EXPECT_EQ(setParent(bytes("Parent"), 6), 1);
    EXPECT_EQ(desk().window(child)->parent, parent);
    // A parent length of 0 or less, or a title starting with NUL, detaches the child. The null
    // array with INT_MIN shows that the array is not needed when the length is not positive.
    const struct {
        const char* what;
        jbyteArray array;
        jint length;
    } detaches[] = {
        {"length 0", bytes("Parent"), 0},
        {"length -5", bytes("Parent"), -5},
        {"length INT_MIN", nullptr, INT_MIN},
        {"title starting with NUL", bytes(std::string("\0arent", 6)), 6},
    };
    for (const auto& d : detaches) {
        SCOPED_TRACE(d.what);
        // The child has no parent after the first round, yet each further detach still reaches the
        // system and returns 1.
        EXPECT_EQ(setParent(d.array, d.length), 1);
        auto calls = desk().calls();
        EXPECT_EQ(calls.back().op, "setParent");
        EXPECT_EQ(calls.back().window, child);
        EXPECT_EQ(calls.back().other, 0u);
    }
    // Parent 1026 bytes long.
    std::string longTitle(1026, 'p');
    WindowHandle longParent = desk().addWindow(longTitle);
    EXPECT_EQ(setParent(bytes(longTitle), 1026), 1);
    EXPECT_EQ(desk().calls().back().other, longParent);

    desk().failOperations(true);
    EXPECT_EQ(setParent(bytes("Parent"), 6), 0);
}

// ---- Idle check -------------------------------------------------------------

TEST_F(Desktop, IdleCheckUsesUnsignedTickArithmetic) {
    struct Case {
        const char* what;
        uint32_t lastInput, now;
        jint idleSeconds;
        jint expected;
    };
    // Elapsed time is now minus lastInput in 32 bits, cut to whole seconds, and must be above the
    // threshold, compared as unsigned. Across the wrap, 0x800 - 0xFFFFF000 = 0x1800 = 6144 ms, so
    // 6 s: above 5, not above 6. From 1 to 0 is 4294967295 ms, so 4294967 s, above 4294966. A
    // threshold of -1 reads as 4294967295, which no elapsed time can exceed. These rows use 1
    // because a last input of 0 means none.
    const Case cases[] = {
        {"999 ms, threshold 0", 5000, 5999, 0, 0},
        {"1000 ms, threshold 0", 5000, 6000, 0, 1},
        {"just now", 5000, 5000, 0, 0},
        {"6.5 s is 6 whole seconds: not above 6", 10000, 16500, 6, 0},
        {"6.5 s is above 5", 10000, 16500, 5, 1},
        {"wrap: 0xFFFFF000 to 0x800 is 6144 ms", 0xFFFFF000u, 0x800u, 5, 1},
        {"wrap: 6 whole seconds, not above 6", 0xFFFFF000u, 0x800u, 6, 0},
        {"wrap: 512 ms", 0xFFFFFF00u, 0x100u, 0, 0},
        {"threshold -1 is huge", 1, 0, -1, 0},
        {"threshold INT_MIN is huge too", 1, 0, INT_MIN, 0},
        {"49 days idle, threshold INT_MAX", 1, 0, INT_MAX, 0},
        {"49 days idle, threshold 4294966", 1, 0, 4294966, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        desk().setLastInput(c.lastInput);
        sim::kernel().setTick(c.now);
        EXPECT_EQ(Java_voxlane_Sonorix_GGetIfIdle(nullptr, nullptr, 0, c.idleSeconds), c.expected);
    }
}

TEST_F(Desktop, IdleCheckWithoutALastInputGivesMinus1) {
    // With this tick, a last input of 0 taken at face value would be 100 s idle and give 1 for
    // threshold 0, so -1 proves the special case.
    sim::kernel().setTick(100000);
    desk().setLastInput(std::nullopt);
    EXPECT_EQ(Java_voxlane_Sonorix_GGetIfIdle(nullptr, nullptr, 0, -1), -1);
    desk().setLastInput(0u);  // a tick of 0 counts as "not available"
    EXPECT_EQ(Java_voxlane_Sonorix_GGetIfIdle(nullptr, nullptr, 0, 0), -1);
}

// ---- Priority ---------------------------------------------------------------

TEST_F(Desktop, PrioritySetterCallsTheSystemOnlyForANewClass) {
    EXPECT_EQ(Java_voxlane_Sonorix_GSetProcessPriority(nullptr, nullptr, 0, platform::HIGH_PRIORITY_CLASS), 1);
    // The class is already stored, so this returns 1 without a second system call; the list below
    // holds a single entry.
    EXPECT_EQ(Java_voxlane_Sonorix_GSetProcessPriority(nullptr, nullptr, 0, platform::HIGH_PRIORITY_CLASS), 1);
    EXPECT_EQ(sim::kernel().priorityCalls(), std::vector<int32_t>{platform::HIGH_PRIORITY_CLASS});

    sim::kernel().refusePriority(true);
    EXPECT_EQ(Java_voxlane_Sonorix_GSetProcessPriority(nullptr, nullptr, 0, platform::NORMAL_PRIORITY_CLASS), 0);
    EXPECT_EQ(g_settings.priorityClass.load(), platform::NORMAL_PRIORITY_CLASS);  // kept though refused
    // The refused class was stored, so the repeat counts as already set: it returns 1 and the
    // system is not asked again.
    EXPECT_EQ(Java_voxlane_Sonorix_GSetProcessPriority(nullptr, nullptr, 0, platform::NORMAL_PRIORITY_CLASS), 1);
    // Unchecked values pass through to the system.
    EXPECT_EQ(Java_voxlane_Sonorix_GSetProcessPriority(nullptr, nullptr, 0, -1), 0);
    // Five setter calls leave three entries, as the two repeats never got this far. The extra
    // parentheses around the vector keep the macro from splitting its arguments at the commas.
    EXPECT_EQ(sim::kernel().priorityCalls(),
              (std::vector<int32_t>{platform::HIGH_PRIORITY_CLASS, platform::NORMAL_PRIORITY_CLASS, -1}));
}

}  // namespace
}  // namespace sonorix
