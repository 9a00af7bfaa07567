/*
 * Answers how long the user has been idle and acts on windows found by their title. Each window
 * method passes its title through a length check, a copy into a local buffer and a look-up, and
 * makes its one desktop call only when all three succeed. Refusals travel as TitleRead and become
 * result codes at the end, since findWindow answers differently from the others. Exceptions are
 * turned into a return value in each public function, and no state is kept between calls.
 */
#include "desktop/desktop.h"

#include "platform/backend.h"
#include "support/codes.h"

namespace sonorix {

namespace {

// Refusals of readTitle, answered by each method with its own code.
enum class TitleRead { Ok, BadLength, Empty, NotFound };

// The extra byte holds the terminator: a title of 1026 bytes fills text[0] to text[1025] and its
// NUL goes in text[1026].
struct Title {
    char text[kMaxTitleBytes + 1];
};

// True unless length is 1 to 1026.
bool badTitleLength(int32_t length) { return uint32_t(length) - 1u > uint32_t(kMaxTitleBytes - 1); }

// Copies the length bytes into title and NUL-terminates them. Bytes that
// cannot be read leave the title empty.
void copyTitle(const TitleSource& source, int32_t length, Title& title) {
    title.text[0] = '\0';
    if (source.read(length, title.text)) title.text[length] = '\0';
}

// readTitle steps 2 to 4: copy, the empty-title test, the look-up.
TitleRead copyAndFind(const TitleSource& source, int32_t length, platform::WindowHandle* window) {
    Title title;
    copyTitle(source, length, title);
    // Only the first byte is tested, so a title that starts with NUL counts as empty whatever its
    // length. Stopping here keeps an empty string from reaching the look-up.
    if (title.text[0] == '\0') return TitleRead::Empty;
    *window = platform::desktop().findWindow(title.text);
    return *window == 0 ? TitleRead::NotFound : TitleRead::Ok;
}

// The length test must come first, because the copy trusts length both as a byte count and as the
// index of the terminator.
TitleRead readTitle(const TitleSource& source, int32_t length, platform::WindowHandle* window) {
    if (badTitleLength(length)) return TitleRead::BadLength;
    return copyAndFind(source, length, window);
}

// The codes shared by the window methods other than GFindWindow.
int32_t refusal(TitleRead r) {
    // Ok would fall into the default and read as not found, so callers test for Ok before they ask
    // for a code.
    switch (r) {
        case TitleRead::BadLength: return codes::window::kBadLength;
        case TitleRead::Empty: return codes::window::kEmptyTitle;
        default: return codes::window::kNotFound;
    }
}

}  // namespace

int32_t idleCheck(int32_t idleSeconds) {
    try {
        uint32_t lastInput = 0;
        // A tick of 0 is treated as unknown, the same as a failed query.
        if (!platform::desktop().lastInputTick(&lastInput) || lastInput == 0) return -1;
        // Unsigned: one wrap of the tick between the two readings is harmless.
        uint32_t idleMs = platform::kernel().tickCount() - lastInput;
        // Whole seconds are compared, so the limit must be passed by a full second: with
        // idleSeconds = 5, 5999 ms gives 5 and answers 0, while 6000 ms gives 6 and answers 1. A
        // negative limit becomes a huge unsigned number that idle time cannot reach, so it answers
        // 0.
        return idleMs / 1000u > uint32_t(idleSeconds) ? 1 : 0;
    } catch (...) {
        return -1;
    }
}

// Returns the window handle as a number. A bad length, an unknown title and an exception all give
// 0; only an empty title has its own code.
int64_t findWindow(const TitleSource& title, int32_t titleLength) {
    try {
        platform::WindowHandle w = 0;
        switch (readTitle(title, titleLength, &w)) {
            case TitleRead::Ok: return int64_t(w);
            case TitleRead::Empty: return codes::window::kFindEmptyTitle;
            default: return 0;
        }
    } catch (...) {
        return 0;
    }
}

int32_t showWindow(const TitleSource& title, int32_t titleLength, int32_t showCommand) {
    try {
        platform::WindowHandle w = 0;
        TitleRead r = readTitle(title, titleLength, &w);
        if (r != TitleRead::Ok) return refusal(r);
        // ShowWindow reports whether the window was visible before, not whether the call worked,
        // so both codes here mean that the call was made.
        return platform::desktop().showWindow(w, showCommand) ? codes::window::kShownBefore : codes::window::kOk;
    } catch (...) {
        return codes::window::kCaught;
    }
}

int32_t setWindowLong(const TitleSource& title, int32_t titleLength, int32_t index, int64_t value) {
    try {
        platform::WindowHandle w = 0;
        TitleRead r = readTitle(title, titleLength, &w);
        if (r != TitleRead::Ok) return refusal(r);
        // Keeps the low 32 bits and drops the rest: 0x100000005 becomes 5, and 0xFFFFFFFF becomes
        // -1.
        int32_t low = int32_t(uint32_t(uint64_t(value)));
        return platform::desktop().setWindowLong(w, index, low) != 0 ? codes::window::kOk : codes::window::kFailed;
    } catch (...) {
        return codes::window::kCaught;
    }
}

int32_t setWindowPos(const TitleSource& title, int32_t titleLength, int32_t x, int32_t y,
                     int32_t width, int32_t height, int32_t flags) {
    try {
        platform::WindowHandle w = 0;
        TitleRead r = readTitle(title, titleLength, &w);
        if (r != TitleRead::Ok) return refusal(r);
        // The 0 is the insert-after handle, which Windows reads as the top of the Z order unless
        // flags contains SWP_NOZORDER.
        return platform::desktop().setWindowPos(w, 0, x, y, width, height, uint32_t(flags)) ? codes::window::kOk : codes::window::kFailed;
    } catch (...) {
        return codes::window::kCaught;
    }
}

int32_t moveWindow(const TitleSource& title, int32_t titleLength, int32_t x, int32_t y,
                   int32_t width, int32_t height) {
    try {
        platform::WindowHandle w = 0;
        TitleRead r = readTitle(title, titleLength, &w);
        if (r != TitleRead::Ok) return refusal(r);
        // The final true asks for the window to be repainted after the move.
        return platform::desktop().moveWindow(w, x, y, width, height, true) ? codes::window::kOk : codes::window::kFailed;
    } catch (...) {
        return codes::window::kCaught;
    }
}

int32_t setParent(const TitleSource& childTitle, int32_t childTitleLength, const TitleSource& parentTitle,
                  int32_t parentTitleLength) {
    try {
        // Both lengths are checked before either title is read, so a bad parent length is reported
        // even when the child does not exist.
        if (badTitleLength(childTitleLength)) return codes::window::kBadLength;
        // Signed on purpose: zero and negative parent lengths mean "no parent".
        if (parentTitleLength > kMaxTitleBytes) return codes::window::kBadParentLength;
        platform::WindowHandle child = 0;
        TitleRead r = copyAndFind(childTitle, childTitleLength, &child);
        if (r != TitleRead::Ok) return refusal(r);

        // Stays 0 when the parent length is 0 or less or the parent title starts with NUL;
        // SetParent then makes the desktop the parent.
        platform::WindowHandle parent = 0;
        if (parentTitleLength > 0) {
            Title title;
            // A parent title that cannot be read names no window; it never
            // turns into a detach.
            if (!parentTitle.read(parentTitleLength, title.text)) return codes::window::kParentNotFound;
            title.text[parentTitleLength] = '\0';
            if (title.text[0] != '\0') {
                parent = platform::desktop().findWindow(title.text);
                // Returning here keeps a mistyped parent title from detaching the child, which
                // passing 0 on would do.
                if (parent == 0) return codes::window::kParentNotFound;
            }
        }
        return platform::desktop().setParent(child, parent) != 0 ? codes::window::kOk : codes::window::kFailed;
    } catch (...) {
        return codes::window::kCaught;
    }
}

}  // namespace sonorix
