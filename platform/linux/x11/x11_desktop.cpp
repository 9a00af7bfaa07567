#include "platform/linux/x11/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/backend.h"
#include "platform/linux/linux_services.h"


namespace sonorix::platform::lnx::x11 {

namespace {

// In bytes. title() turns it into 32-bit units, (1026 + 4) / 4 = 257, and so reads up to 1028
// bytes of a name.
constexpr size_t kMaxTitle = 1026;
// Bound on each list of remembered window ids; remember() drops the oldest entry to stay within
// it.
constexpr size_t kRememberMax = 64;
// How long hide() and iconify() wait for the window manager to react. The connection's lock is
// held meanwhile, so other operations wait too.
constexpr uint32_t kWmWaitMs = 1000;

// _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
constexpr long kMwmHintsDecorations = 1L << 1;
constexpr long kMwmDecorAll = 1L << 0;
constexpr long kMwmDecorBorder = 1L << 1;
constexpr long kMwmDecorResizeH = 1L << 2;
constexpr long kMwmDecorTitle = 1L << 3;
constexpr long kMwmDecorMenu = 1L << 4;
constexpr long kMwmDecorMinimize = 1L << 5;
constexpr long kMwmDecorMaximize = 1L << 6;

constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;
constexpr long kSourceApplication = 1;

// What setWindowLong() reports for a top-level window without decoration hints, since a window
// manager is then free to decorate it fully.
constexpr uint32_t kOverlappedWindow =
    kWsCaption | kWsSysMenu | kWsThickFrame | kWsMinimizeBox | kWsMaximizeBox;

// A window property; Xlib hands format-32 items over as longs.
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    // Bytes of the property left unread because they lie beyond maxLongs; title() uses it to
    // notice a name that was cut off.
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Property() = default;
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;
    ~Property() {
        if (data != nullptr) XFree(data);
    }
    // Meant for one read per object: a second would overwrite data without freeing the first
    // block. True means the property exists, not that it has the wanted type: on a mismatch the
    // server reports the actual type and hands over no items, so callers also check count, format
    // or type.
    bool read(Display* d, Window w, Atom name, Atom type, long maxLongs) {
        int rc = XGetWindowProperty(d, w, name, 0, maxLongs, False, type, &this->type, &format, &count, &after,
                                    &data);
        return rc == Success && this->type != None;
    }
    // Null unless the items are 32 bits wide, so that a property of bytes written by some other
    // client is not walked as longs, beyond its end. count is in items, not bytes.
    const long* longs() const { return format == 32 ? reinterpret_cast<const long*>(data) : nullptr; }
};

// Latin-1 codes equal the first 256 Unicode code points, so two bytes are enough for the upper
// half: 0xE9 becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string latin1ToUtf8(const unsigned char* s, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Either output may be null. The window is passed by value, so a climbing loop may give the same
// variable as w and as parent. The root's own parent comes back as 0, which those loops also test
// for. False when the window no longer exists.
bool queryTree(Display* d, Window w, Window* parent, std::vector<Window>* children) {
    Window root = 0, par = 0, *kids = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &root, &par, &kids, &n) == 0) return false;
    if (children) children->assign(kids, kids + n);
    if (kids) XFree(kids);
    if (parent) *parent = par;
    return true;
}

void sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

X11Desktop::X11Desktop(const char* displayName, uint32_t openDeadlineMs) : conn_(displayName, openDeadlineMs) {}

// Call with the connection's lock held. The atoms in a_ are valid only after this has returned a
// display, and the error record starts empty, so a following conn_.sync() speaks for the current
// operation.
Display* X11Desktop::begin() {
    Display* d = conn_.display();
    if (d == nullptr) return nullptr;
    // The counter is compared rather than the Display pointer, because a new connection may be
    // allocated at the address of the old one.
    if (conn_.connections() != connection_) {
        // A new connection, perhaps to a restarted server: nothing learnt
        // from the old one holds.
        connection_ = conn_.connections();
        atomsReady_ = false;
        screenSaver_ = -1;
        embedded_.clear();
        iconicNoWm_.clear();
    }
    if (!atomsReady_) {
        const char* names[] = {"_NET_WM_NAME",
                               "UTF8_STRING",
                               "WM_STATE",
                               "_NET_FRAME_EXTENTS",
                               "_NET_WM_STATE",
                               "_NET_WM_STATE_MAXIMIZED_VERT",
                               "_NET_WM_STATE_MAXIMIZED_HORZ",
                               "_NET_WM_STATE_ABOVE",
                               "_MOTIF_WM_HINTS",
                               "COMPOUND_TEXT"};
        Atom atoms[std::size(names)] = {};
        // False creates the names that do not exist yet, so the atoms are usable even before a
        // window manager has interned them. On failure atomsReady_ stays false and the next
        // operation asks again.
        if (XInternAtoms(d, const_cast<char**>(names), int(std::size(names)), False, atoms) == 0 ||
            !conn_.sync())
            return nullptr;
        // Filled by position: the order of names above must match the order of the fields in
        // Atoms.
        a_ = Atoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6], atoms[7], atoms[8], atoms[9]};
        atomsReady_ = true;
    }
    return d;
}

// ---- Reading window state ------------------------------------------------

bool X11Desktop::wmRunning(Display* d) {
    // A window manager is whoever redirects the root's structure requests.
    XWindowAttributes root{};
    if (XGetWindowAttributes(d, DefaultRootWindow(d), &root) == 0) return false;
    // The server lets one client at a time select this mask on a window, so seeing it among the
    // masks of all clients on the root is proof that a manager is present.
    return (root.all_event_masks & SubstructureRedirectMask) != 0;
}

// Returns -1 when there is no WM_STATE, which differs from WithdrawnState (0): clientOf() and
// inspect() take any value from 0 up as the mark of a client, while hasWmState() wants a normal or
// iconic one.
int X11Desktop::wmState(Display* d, Window w) {
    Property p;
    if (!p.read(d, w, a_.wmState, a_.wmState, 2) || p.longs() == nullptr || p.count < 1) return -1;
    return int(p.longs()[0]);
}

bool X11Desktop::hasWmState(Display* d, Window w) {
    int s = wmState(d, w);
    return s == NormalState || s == IconicState;
}

// Takes the snapshot the other helpers decide by. It is not refreshed when they change the window,
// so it describes the state before the operation. False means the window, or one above it, could
// not be queried.
bool X11Desktop::inspect(Display* d, Window w, Info* info) {
    if (XGetWindowAttributes(d, w, &info->attr) == 0) return false;
    Window root = DefaultRootWindow(d);
    if (!queryTree(d, w, &info->parent, nullptr)) return false;
    info->wmState = wmState(d, w);
    // A client above this window makes it a child window, whatever it holds.
    bool clientAbove = false;
    // Climbs from the parent to the root. The frames of a window manager carry no WM_STATE, so
    // finding one on the way means that w lies inside another application's window.
    for (Window up = info->parent; up != root && up != 0 && !clientAbove;) {
        clientAbove = wmState(d, up) >= 0;
        if (!queryTree(d, up, &up, nullptr)) return false;
    }
    bool wm = wmRunning(d);
    // The property alone is not enough: WM_STATE can outlive the window manager that wrote it, and
    // requests would then go to nobody.
    info->managed = wm && !clientAbove && (info->wmState == NormalState || info->wmState == IconicState);
    // A managed window usually has a frame as its parent, not the root, and is still top-level to
    // the caller.
    info->topLevel = info->parent == root || info->managed;
    return true;
}

// Prefers the UTF-8 _NET_WM_NAME and falls back to WM_NAME, converting it by its type, so that the
// result can be compared byte for byte with a UTF-8 title.
bool X11Desktop::title(Display* d, Window w, std::string* out) {
    // Longer names than a title from Java can never match; read one more
    // byte than that so they are seen to be longer.
    constexpr long kLongs = long(kMaxTitle + 4) / 4;
    {
        Property p;
        if (p.read(d, w, a_.netWmName, a_.utf8String, kLongs) && p.type == a_.utf8String && p.format == 8) {
            out->assign(reinterpret_cast<const char*>(p.data), p.count);
            // Marks a name that was cut off. The title searched for comes from a C string and
            // holds no NUL, so the two cannot compare equal even when the part read matches.
            if (p.after > 0) out->push_back('\0');
            return true;
        }
    }
    Property p;
    if (!p.read(d, w, XA_WM_NAME, AnyPropertyType, kLongs) || p.format != 8) return false;
    if (p.type == XA_STRING) {
        *out = latin1ToUtf8(p.data, p.count);
    } else if (p.type == a_.compoundText) {
        XTextProperty tp{p.data, p.type, p.format, p.count};
        char** list = nullptr;
        int n = 0;
        // A positive result counts characters that could not be converted and still comes with a
        // list; negative values are errors, and then the raw bytes are used.
        if (Xutf8TextPropertyToTextList(d, &tp, &list, &n) >= Success && n > 0 && list) {
            *out = list[0];
        } else {
            out->assign(reinterpret_cast<const char*>(p.data), p.count);
        }
        if (list) XFreeStringList(list);
    } else {
        out->assign(reinterpret_cast<const char*>(p.data), p.count);
    }
    if (p.after > 0) out->push_back('\0');
    return true;
}

bool X11Desktop::titleIs(Display* d, Window w, std::string_view wanted) {
    std::string t;
    return title(d, w, &t) && t == wanted;
}

// The client of a top-level window: itself when it holds WM_STATE or no
// descendant does, else the first descendant that holds it (the window a
// reparenting window manager has put inside its frame).
Window X11Desktop::clientOf(Display* d, Window top) {
    if (wmState(d, top) >= 0) return top;
    std::vector<Window> level{top};
    int visited = 0;
    // Breadth first, so the client nearest to the frame wins. The search stops after four levels
    // or 512 windows, which bounds the round trips to the server; top is then returned as if it
    // were the client.
    for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
        std::vector<Window> next;
        for (Window w : level) {
            std::vector<Window> kids;
            if (!queryTree(d, w, nullptr, &kids)) continue;
            for (Window k : kids) {
                if (++visited > 512) return top;
                if (wmState(d, k) >= 0) return k;
                next.push_back(k);
            }
        }
        level.swap(next);
    }
    return top;
}

bool X11Desktop::visible(const Info& info, Window w) const {
    // Mapped (viewable or inside a hidden parent) or iconic.
    return info.attr.map_state != IsUnmapped || info.wmState == IconicState || contains(iconicNoWm_, w);
}

bool X11Desktop::hasState(Display* d, Window w, Atom state) {
    Property p;
    if (!p.read(d, w, a_.netWmState, XA_ATOM, 64) || p.longs() == nullptr) return false;
    for (unsigned long i = 0; i < p.count; ++i)
        if (Atom(p.longs()[i]) == state) return true;
    return false;
}

bool X11Desktop::maximized(Display* d, Window w) {
    return hasState(d, w, a_.maxVert) && hasState(d, w, a_.maxHorz);
}

// Widths of the frame on each side, all 0 for a window that is not managed. A failure while
// measuring also yields zeros, and the geometry code then treats the window as frameless.
X11Desktop::Extents X11Desktop::extents(Display* d, Window w, const Info& info) {
    Extents e;
    if (!info.managed) return e;
    Property p;
    if (p.read(d, w, a_.netFrameExtents, XA_CARDINAL, 4) && p.longs() && p.count == 4) {
        e.left = p.longs()[0];
        e.right = p.longs()[1];
        e.top = p.longs()[2];
        e.bottom = p.longs()[3];
        return e;
    }
    // No extents published: measure the frame around the client.
    Window root = DefaultRootWindow(d);
    if (info.parent == root) return e;
    Window frame = info.parent;
    // Ends with frame as the ancestor directly below the root, since a window manager may nest
    // several windows around the client.
    for (Window up = info.parent; up != root && up != 0;) {
        frame = up;
        if (!queryTree(d, up, &up, nullptr)) return e;
    }
    XWindowAttributes fa{};
    int cx = 0, cy = 0;
    Window unused = 0;
    if (XGetWindowAttributes(d, frame, &fa) == 0 || !XTranslateCoordinates(d, w, root, 0, 0, &cx, &cy, &unused))
        return e;
    int bw = info.attr.border_width;
    // cx and cy are the corner inside the client's border, so bw is taken off to reach the outer
    // one. Without borders, a frame at 100,50 of 410x330 around a 400x300 client at 105,75 gives
    // left 5, top 25, right 510 - 505 = 5 and bottom 380 - 375 = 5.
    e.left = (cx - bw) - fa.x;
    e.top = (cy - bw) - fa.y;
    e.right = (fa.x + fa.width + 2 * fa.border_width) - (cx - bw + info.attr.width + 2 * bw);
    e.bottom = (fa.y + fa.height + 2 * fa.border_width) - (cy - bw + info.attr.height + 2 * bw);
    return e;
}

// The window's outer rectangle: the frame for a managed window (in root
// coordinates), else the window and its border in its parent.
X11Desktop::Rect X11Desktop::outerRect(Display* d, Window w, const Info& info) {
    int bw = info.attr.border_width;
    Rect r{info.attr.x, info.attr.y, info.attr.width + 2 * bw, info.attr.height + 2 * bw};
    if (!info.managed) return r;
    Extents e = extents(d, w, info);
    int cx = 0, cy = 0;
    Window unused = 0;
    if (XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &cx, &cy, &unused)) {
        // Undoes the frame to reach its corner: a client at 105,75 with left 5 and top 25 gives
        // 100,50. The attributes' own x and y would not do, being relative to the frame.
        r.x = cx - bw - int(e.left);
        r.y = cy - bw - int(e.top);
    }
    r.width += int(e.left + e.right);
    r.height += int(e.top + e.bottom);
    return r;
}

// ---- Changing windows ---------------------------------------------------

void X11Desktop::setGeometry(Display* d, Window w, const Info& info, int x, int y, int width, int height,
                             bool move, bool size) {
    if (!move && !size) return;
    int bw = info.attr.border_width;
    Extents e = extents(d, w, info);
    // The sizes asked for are outer ones: 410 wide with 5 on either side and no border leaves 400
    // for the client. At least 1, because the X server rejects a width or height of zero.
    int cw = std::max(1, width - int(e.left + e.right) - 2 * bw);
    int ch = std::max(1, height - int(e.top + e.bottom) - 2 * bw);
    if (info.managed) {
        // The window manager places the frame by the client's gravity:
        // find the client position that puts the frame's corner at x, y.
        XSizeHints hints{};
        long supplied = 0;
        int gravity = NorthWestGravity;
        if (XGetWMNormalHints(d, w, &hints, &supplied) && (hints.flags & PWinGravity)) gravity = hints.win_gravity;
        long dx = 0, dy = 0;  // frame corner to requested position
        // With left and right both 5 and a frame wanted at x = 100, the client asks for 100 under
        // NorthWestGravity, 105 under StaticGravity or NorthGravity, and 110 under
        // NorthEastGravity.
        switch (gravity) {
            case StaticGravity: dx = e.left; dy = e.top; break;
            case NorthGravity: dx = (e.left + e.right) / 2; break;
            case NorthEastGravity: dx = e.left + e.right; break;
            case WestGravity: dy = (e.top + e.bottom) / 2; break;
            case CenterGravity: dx = (e.left + e.right) / 2; dy = (e.top + e.bottom) / 2; break;
            case EastGravity: dx = e.left + e.right; dy = (e.top + e.bottom) / 2; break;
            case SouthWestGravity: dy = e.top + e.bottom; break;
            case SouthGravity: dx = (e.left + e.right) / 2; dy = e.top + e.bottom; break;
            case SouthEastGravity: dx = e.left + e.right; dy = e.top + e.bottom; break;
            default: break;
        }
        x += int(dx);
        y += int(dy);
    }
    if (move && size) {
        XMoveResizeWindow(d, w, x, y, unsigned(cw), unsigned(ch));
    } else if (move) {
        XMoveWindow(d, w, x, y);
    } else {
        XResizeWindow(d, w, unsigned(cw), unsigned(ch));
    }
}

void X11Desktop::raise(Display* d, Window w) { XRaiseWindow(d, w); }

void X11Desktop::map(Display* d, Window w) {
    forget(iconicNoWm_, w);
    XMapWindow(d, w);
}

void X11Desktop::hide(Display* d, Window w, const Info& info) {
    forget(iconicNoWm_, w);
    if (info.managed) {
        // Done when the window manager has let go of it, so that whatever
        // comes next finds a plain withdrawn window.
        XWithdrawWindow(d, w, DefaultScreen(d));
        // The result is not used: after the time limit the caller goes on with the window as it
        // is.
        waitUntil(d, w, &X11Desktop::unmanaged, kWmWaitMs);
    } else if (info.topLevel) {
        XWithdrawWindow(d, w, DefaultScreen(d));
    } else {
        XUnmapWindow(d, w);
    }
}

// Three ways: a managed window is iconified by request, a withdrawn top-level one is mapped with
// an iconic start, and otherwise the window is unmapped and remembered.
void X11Desktop::iconify(Display* d, Window w, const Info& info, bool wm) {
    if (wm && info.managed) {
        XIconifyWindow(d, w, DefaultScreen(d));
        return;
    }
    if (wm && info.topLevel) {
        // Withdrawn: ask for the iconic state at map time, and put the
        // hint back once the window manager has taken the window.
        XWMHints* old = XGetWMHints(d, w);
        XWMHints h = old ? *old : XWMHints{};
        h.flags |= StateHint;
        h.initial_state = IconicState;
        XSetWMHints(d, w, &h);
        XMapWindow(d, w);
        waitUntil(d, w, &X11Desktop::hasWmState, kWmWaitMs);
        // Without this the next ordinary map after a withdrawal would come up iconic again. The
        // StateHint flag is also removed if the owner's hints did not carry it. This runs even
        // when the wait timed out.
        h.initial_state = NormalState;
        if (old && !(old->flags & StateHint)) h.flags &= ~StateHint;
        XSetWMHints(d, w, &h);
        if (old) XFree(old);
        return;
    }
    // No window manager (or a child window): unmapped, and remembered as
    // iconic so that it still counts as visible.
    XUnmapWindow(d, w);
    remember(iconicNoWm_, w);
}

// a2 may be None when one state is enough. A managed window's property belongs to the window
// manager, so the change is sent to the root as a request instead of being written.
void X11Desktop::changeState(Display* d, Window w, const Info& info, bool add, Atom a1, Atom a2) {
    if (info.managed) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = a_.netWmState;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = add ? kNetWmStateAdd : kNetWmStateRemove;
        ev.xclient.data.l[1] = long(a1);
        ev.xclient.data.l[2] = long(a2);
        ev.xclient.data.l[3] = kSourceApplication;
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        return;
    }
    // Nobody manages it: the property is the state, read at the next manage.
    std::vector<long> atoms;
    {
        Property p;
        if (p.read(d, w, a_.netWmState, XA_ATOM, 64) && p.longs()) atoms.assign(p.longs(), p.longs() + p.count);
    }
    for (Atom a : {a1, a2}) {
        if (a == None) continue;
        // Erasing before adding avoids duplicates and keeps unrelated states: above and maxVert,
        // with maxVert and maxHorz added, become above, maxVert, maxHorz.
        std::erase(atoms, long(a));
        if (add) atoms.push_back(long(a));
    }
    XChangeProperty(d, w, a_.netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
}

void X11Desktop::setDecorations(Display* d, Window w, uint32_t style) {
    // Starts from the hints already present so that the functions and input mode set by the owner
    // survive; only the decorations and their flag are replaced.
    long hints[5] = {0, 0, 0, 0, 0};
    {
        Property p;
        if (p.read(d, w, a_.motifHints, a_.motifHints, 5) && p.longs())
            std::copy_n(p.longs(), std::min<unsigned long>(p.count, 5), hints);
    }
    long decor = 0;
    if (style & kWsBorder) decor |= kMwmDecorBorder;
    // The whole mask is compared, so a style with only some of the bits of kWsCaption gets no
    // title. Caption and system menu together give 8 | 2 | 16 = 26.
    if ((style & kWsCaption) == kWsCaption) decor |= kMwmDecorTitle | kMwmDecorBorder;
    if (style & kWsThickFrame) decor |= kMwmDecorResizeH | kMwmDecorBorder;
    if (style & kWsSysMenu) decor |= kMwmDecorMenu;
    if (style & kWsMinimizeBox) decor |= kMwmDecorMinimize;
    if (style & kWsMaximizeBox) decor |= kMwmDecorMaximize;
    hints[0] |= kMwmHintsDecorations;
    hints[2] = decor;
    XChangeProperty(d, w, a_.motifHints, a_.motifHints, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(hints), 5);
}

// Both conditions count: a window manager may move the window back to the root before it updates
// WM_STATE, or the other way round, and acting in between would race with it.
bool X11Desktop::unmanaged(Display* d, Window w) {
    Window parent = 0;
    if (!queryTree(d, w, &parent, nullptr)) return true;  // gone: nothing to wait for
    return parent == DefaultRootWindow(d) && !hasWmState(d, w);
}

bool X11Desktop::waitUntil(Display* d, Window w, bool (X11Desktop::*done)(Display*, Window), uint32_t ms) {
    // waited adds up the sleeps alone, so a limit of 1000 allows 101 tests, the first without
    // delay. Plain XSync leaves recorded errors for the caller's conn_.sync(), and a lost
    // connection ends the wait early.
    for (uint32_t waited = 0;; waited += 10) {
        XSync(d, False);
        if ((this->*done)(d, w)) return true;
        if (waited >= ms || conn_.dead()) return false;
        sleepMs(10);
    }
}

void X11Desktop::remember(std::vector<Window>& list, Window w) {
    if (contains(list, w)) return;
    if (list.size() >= kRememberMax) list.erase(list.begin());
    list.push_back(w);
}

void X11Desktop::forget(std::vector<Window>& list, Window w) { std::erase(list, w); }

bool X11Desktop::contains(const std::vector<Window>& list, Window w) {
    return std::find(list.begin(), list.end(), w) != list.end();
}

// ---- The Desktop operations -------------------------------------------

bool X11Desktop::lastInputTick(uint32_t* tick) {
    std::lock_guard<std::mutex> g(conn_.lock());
    Display* d = begin();
    if (d == nullptr) return false;
    // -1 means not asked yet on this connection; the answer, 0 or 1, is kept until begin() sees a
    // new one.
    if (screenSaver_ < 0) {
        int event = 0, error = 0;
        screenSaver_ = XScreenSaverQueryExtension(d, &event, &error) ? 1 : 0;
    }
    if (screenSaver_ == 0) return false;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info == nullptr) return false;
    bool ok = XScreenSaverQueryInfo(d, DefaultRootWindow(d), info) != 0 && conn_.sync();
    unsigned long idle = info->idle;
    XFree(info);
    if (!ok) return false;
    // Unsigned arithmetic keeps this right when the tick counter has wrapped: tick 100 with 300 ms
    // idle gives 0xFFFFFF38, which lies 200 before zero.
    uint32_t t = platform::kernel().tickCount() - uint32_t(idle);
    // 0 reads as "no last input"; one millisecond earlier is close enough.
    *tick = t != 0 ? t : 0xFFFFFFFFu;
    return true;
}

WindowHandle X11Desktop::findWindow(const char* wanted) {
    std::lock_guard<std::mutex> g(conn_.lock());
    Display* d = begin();
    if (d == nullptr) return 0;
    std::string_view name(wanted);
    std::vector<Window> tops;
    if (!queryTree(d, DefaultRootWindow(d), nullptr, &tops)) return 0;
    // Top of the stacking order first, as a search by title on Win32 does.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        // The client is matched and returned, not the frame, since the title, the hints and the
        // later operations belong to the client window.
        Window client = clientOf(d, *it);
        bool match = titleIs(d, client, name);
        conn_.sync();  // windows vanish while we look: their errors are no failure
        if (match) return client;
    }
    // Windows we put into another window can still be found to detach them.
    for (Window w : std::vector<Window>(embedded_)) {
        bool match = titleIs(d, w, name);
        if (!conn_.sync()) {
            forget(embedded_, w);
            continue;
        }
        if (match) return w;
    }
    return 0;
}

// Returns whether the window was visible before, as ShowWindow does, so false does not tell a
// failure from a window that was hidden.
bool X11Desktop::showWindow(WindowHandle handle, int32_t command) {
    std::lock_guard<std::mutex> g(conn_.lock());
    Display* d = begin();
    if (d == nullptr) return false;
    Window w = Window(handle);
    Info info{};
    // The sync brings in errors of the queries before anything is changed; a window that vanished
    // during the inspection ends the operation here.
    if (!inspect(d, w, &info) || !conn_.sync()) return false;
    bool wasVisible = visible(info, w);
    bool wm = wmRunning(d);
    switch (command) {
        case kSwHide:
            hide(d, w, info);
            break;
        case kSwShowNormal:
        case kSwRestore:
        case kSwShowDefault:
            if (maximized(d, w)) changeState(d, w, info, false, a_.maxVert, a_.maxHorz);
            map(d, w);
            raise(d, w);
            break;
        case kSwShow:
            map(d, w);
            raise(d, w);
            break;
        case kSwShowNoActivate:
        case kSwShowNa:
            map(d, w);
            break;
        case kSwShowMinimized:
        case kSwMinimize:
        case kSwShowMinNoActive:
        case kSwForceMinimize:
            iconify(d, w, info, wm);
            break;
        case kSwMaximize:
            // Must come before the map: for a withdrawn window this writes the property, which the
            // window manager reads when it takes the window over.
            changeState(d, w, info, true, a_.maxVert, a_.maxHorz);
            if (!wm && info.topLevel) {
                int bw = info.attr.border_width;
                // Nobody else would enlarge the window. On a 1920x1080 screen with a border of 1
                // it becomes 1918x1078, so that the border still fits.
                XMoveResizeWindow(d, w, 0, 0, unsigned(std::max(1, DisplayWidth(d, DefaultScreen(d)) - 2 * bw)),
                                  unsigned(std::max(1, DisplayHeight(d, DefaultScreen(d)) - 2 * bw)));
            }
            map(d, w);
            raise(d, w);
            break;
        default:
            break;  // unknown: nothing shown, visibility reported
    }
    conn_.sync();
    return wasVisible;
}

// Returns the earlier style, rebuilt from the window's X state. Of the new value only the
// decoration bits (style) or the topmost bit (extended style) are applied; visible, minimized and
// maximized bits in it change nothing.
int32_t X11Desktop::setWindowLong(WindowHandle handle, int32_t index, int32_t value) {
    if (index != kGwlStyle && index != kGwlExStyle) return 0;
    std::lock_guard<std::mutex> g(conn_.lock());
    Display* d = begin();
    if (d == nullptr) return 0;
    Window w = Window(handle);
    Info info{};
    if (!inspect(d, w, &info) || !conn_.sync()) return 0;

    bool decorated = false;
    uint32_t decorStyle = 0;
    if (info.topLevel) {
        Property p;
        const long* h = nullptr;
        if (p.read(d, w, a_.motifHints, a_.motifHints, 5) && p.longs() && p.count >= 3 &&
            (p.longs()[0] & kMwmHintsDecorations))
            h = p.longs();
        // h points into p, so it may be used only within this block. Hints that ask for no
        // decorations leave decorStyle at 0, which is reported as a popup further down.
        if (h == nullptr) {
            decorStyle = kOverlappedWindow;
        } else {
            long decor = h[2];
            // With this bit the others name what is left out: 65 (all, maximize) becomes 126
            // without 64, which is 62, everything except the maximize button.
            if (decor & kMwmDecorAll)  // "all but these"
                decor = ~decor & (kMwmDecorBorder | kMwmDecorResizeH | kMwmDecorTitle | kMwmDecorMenu |
                                  kMwmDecorMinimize | kMwmDecorMaximize);
            if (decor & kMwmDecorBorder) decorStyle |= kWsBorder;
            if (decor & kMwmDecorTitle) decorStyle |= kWsCaption;
            if (decor & kMwmDecorResizeH) decorStyle |= kWsThickFrame;
            if (decor & kMwmDecorMenu) decorStyle |= kWsSysMenu;
            if (decor & kMwmDecorMinimize) decorStyle |= kWsMinimizeBox;
            if (decor & kMwmDecorMaximize) decorStyle |= kWsMaximizeBox;
        }
        decorated = decorStyle != 0;
    }
    bool above = hasState(d, w, a_.above);

    uint32_t previous = 0;
    if (index == kGwlStyle) {
        previous = kWsClipSiblings | decorStyle;
        if (visible(info, w)) previous |= kWsVisible;
        if (info.wmState == IconicState || contains(iconicNoWm_, w)) previous |= kWsMinimize;
        if (maximized(d, w)) previous |= kWsMaximize;
        if (!info.topLevel) previous |= kWsChild;
        if (info.topLevel && !decorated) previous |= kWsPopup;
        setDecorations(d, w, uint32_t(value));
    } else {
        if (above) previous |= kWsExTopmost;
        if (decorated) previous |= kWsExWindowEdge;
        bool topmost = (uint32_t(value) & kWsExTopmost) != 0;
        // Sent only on a real change, so repeating a style does not bother the window manager.
        if (topmost != above) changeState(d, w, info, topmost, a_.above, None);
    }
    if (!conn_.sync()) return 0;
    return int32_t(previous);
}

bool X11Desktop::setWindowPos(WindowHandle handle, WindowHandle insertAfter, int32_t x, int32_t y, int32_t cx,
                              int32_t cy, uint32_t flags) {
    // Only the top of the order is ever asked for.
    if (insertAfter != 0) return false;
    std::lock_guard<std::mutex> g(conn_.lock());
    Display* d = begin();
    if (d == nullptr) return false;
    Window w = Window(handle);
    Info info{};
    if (!inspect(d, w, &info) || !conn_.sync()) return false;
    setGeometry(d, w, info, x, y, cx, cy, !(flags & kSwpNoMove), !(flags & kSwpNoSize));
    if (!(flags & kSwpNoZOrder)) raise(d, w);
    // Showing wins when both flags are given. It comes after the geometry, so the window appears
    // at its new place.
    if (flags & kSwpShowWindow) {
        map(d, w);
    } else if (flags & kSwpHideWindow) {
        hide(d, w, info);
    }
    return conn_.sync();
}

bool X11Desktop::moveWindow(WindowHandle handle, int32_t x, int32_t y, int32_t width, int32_t height, bool) {
    std::lock_guard<std::mutex> g(conn_.lock());
    Display* d = begin();
    if (d == nullptr) return false;
    Window w = Window(handle);
    Info info{};
    if (!inspect(d, w, &info) || !conn_.sync()) return false;
    setGeometry(d, w, info, x, y, width, height, true, true);
    return conn_.sync();
}

// Returns the former parent, or 0 on failure. A top-level window's former parent is the root's id,
// which is not 0, so success remains distinguishable.
WindowHandle X11Desktop::setParent(WindowHandle childHandle, WindowHandle parentHandle) {
    std::lock_guard<std::mutex> g(conn_.lock());
    Display* d = begin();
    if (d == nullptr) return 0;
    Window child = Window(childHandle), parent = Window(parentHandle);
    Window root = DefaultRootWindow(d);
    Info info{};
    if (!inspect(d, child, &info) || !conn_.sync()) return 0;
    // A top-level window's parent is the desktop: the root here.
    Window previous = info.topLevel ? root : info.parent;
    // Taken before hide(), because the frame is gone afterwards. A frame at 100,50 on the screen
    // puts the child at 100,50 inside the new parent.
    Rect at = outerRect(d, child, info);  // its numbers are kept in the new parent
    bool wasVisible = visible(info, child);
    if (!conn_.sync()) return 0;

    if (parent == 0) {
        if (info.topLevel) return previous;  // already top-level
        XReparentWindow(d, child, root, at.x, at.y);  // a mapped window is mapped again, now managed
        if (!conn_.sync()) return 0;
        forget(embedded_, child);
        return previous;
    }
    if (parent == child) return 0;
    if (info.managed) {
        // A window manager must let go of a window before it can move:
        // withdraw it and wait until it is back on the root, unmanaged.
        hide(d, child, info);
        // Discards errors from the withdrawal, so that the check below judges the reparenting and
        // the map.
        conn_.sync();
    }
    XReparentWindow(d, child, parent, at.x, at.y);
    // hide() left a managed window unmapped, so it has to be mapped again in its new parent. This
    // also shows a window that was iconic.
    if (wasVisible) map(d, child);
    if (!conn_.sync()) {
        if (info.managed && wasVisible) {
            XMapWindow(d, child);  // put it back where it was
            conn_.sync();
        }
        return 0;
    }
    // Done only after success: findWindow() looks through the root's children, and an embedded
    // window is no longer among them.
    remember(embedded_, child);
    return previous;
}

}  // namespace sonorix::platform::lnx::x11
