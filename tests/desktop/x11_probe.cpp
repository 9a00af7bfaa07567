/*
 * Opens its own X connection, creates titled windows on it and reads their state back with round
 * trips to the server. A new window gets its name and size hints first and is mapped last; create
 * then polls info through waitFor until the server, and a window manager if one runs, has caught
 * up. Apart from the destructor, the methods that talk to the server use the shared connection
 * unchecked, so ok() must be true before they are called.
 */
#include "x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>

#include <ctime>
#include <vector>

namespace sonorix::test {

namespace {

// Xlib's default handler prints the error and exits. With this one a request on a vanished window
// just fails, and info sees that from the zero return.
int onError(Display*, XErrorEvent*) { return 0; }  // windows may vanish under a check
// A lost server ends no test. Xlib's default I/O error handler exits by
// itself, so the probe brings a handler of its own as well.
int onIoError(Display*) { return 0; }
// Xlib calls this once onIoError has returned; the default in its place would exit the process.
void keepRunning(Display*, void*) {}

}  // namespace

X11Probe::X11Probe(const char* displayName) {
    dpy_ = XOpenDisplay(displayName);
    if (dpy_) {
        // The first two handlers hold for the whole process, so they also cover other X
        // connections in it; the third belongs to this display alone.
        XSetErrorHandler(onError);
        XSetIOErrorHandler(onIoError);
        XSetIOErrorExitHandler(dpy_, keepRunning, nullptr);
    }
}

X11Probe::~X11Probe() {
    if (dpy_) XCloseDisplay(dpy_);
}

Atom X11Probe::atom(const char* name) { return XInternAtom(dpy_, name, False); }

// The server lets only one client at a time select SubstructureRedirect on the root, and window
// managers do so. all_event_masks joins the masks of every client, so another client's selection
// shows here.
bool X11Probe::windowManager() {
    XWindowAttributes a{};
    XGetWindowAttributes(dpy_, DefaultRootWindow(dpy_), &a);
    return (a.all_event_masks & SubstructureRedirectMask) != 0;
}

Window X11Probe::create(const std::string& title, int x, int y, int w, int h, bool mapped, Naming naming) {
    Window root = DefaultRootWindow(dpy_);
    XSetWindowAttributes sa{};
    sa.background_pixel = WhitePixel(dpy_, DefaultScreen(dpy_));
    Window win = XCreateWindow(dpy_, root, x, y, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixel, &sa);
    if (naming == Naming::NetWmName) {
        XChangeProperty(dpy_, win, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
        // An older name that must not win over _NET_WM_NAME.
        XChangeProperty(dpy_, win, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>("legacy name"), 11);
    } else {
        XChangeProperty(dpy_, win, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    }
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = w;
    hints.height = h;
    XSetWMNormalHints(dpy_, win, &hints);
    if (mapped) {
        XMapWindow(dpy_, win);
        // Without a window manager nobody sets WM_STATE: wmstate would stay -1 and the wait would
        // run its full 3000 ms.
        bool wm = windowManager();
        waitFor(win, [&](const std::map<std::string, long>& i) {
            return i.at("map") == 2 && (!wm || i.at("wmstate") == NormalState);
        });
    }
    XSync(dpy_, False);
    return win;
}

void X11Probe::destroy(Window w) {
    XDestroyWindow(dpy_, w);
    XSync(dpy_, False);
}

std::map<std::string, long> X11Probe::info(Window w) {
    std::map<std::string, long> m;
    XSync(dpy_, False);
    XWindowAttributes a{};
    // waitFor predicates may call at() on map and wmstate even for a lost window; at() on a
    // missing key such as x throws.
    if (!XGetWindowAttributes(dpy_, w, &a)) return {{"gone", 1}, {"map", -1}, {"wmstate", -1}};
    m["map"] = a.map_state;
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(dpy_, w, &root, &parent, &kids, &n);
    if (kids) XFree(kids);
    m["parent"] = long(parent);
    m["root"] = long(root);
    m["px"] = a.x;
    m["py"] = a.y;
    m["w"] = a.width;
    m["h"] = a.height;
    int cx = 0, cy = 0;
    Window unused = 0;
    // a.x and a.y count from the parent, which may be a frame. A borderless client at 4,24 in a
    // borderless frame at 100,50 gives px 4, py 24 but x 104, y 74.
    XTranslateCoordinates(dpy_, w, root, 0, 0, &cx, &cy, &unused);
    m["x"] = cx;
    m["y"] = cy;

    Window top = w;
    // Climbs through any frames, with top one step behind up. For w in A in F in the root, top
    // becomes A, then F, and the loop ends when up is the root.
    for (Window up = parent; up != root && up != 0;) {
        top = up;
        Window r2 = 0, p2 = 0, *k2 = nullptr;
        unsigned n2 = 0;
        if (!XQueryTree(dpy_, up, &r2, &p2, &k2, &n2)) break;
        if (k2) XFree(k2);
        up = p2;
    }
    if (parent == root) top = w;
    m["toplevel"] = long(top);
    XWindowAttributes ta{};
    XGetWindowAttributes(dpy_, top, &ta);
    m["fx"] = ta.x;
    m["fy"] = ta.y;
    m["fw"] = ta.width + 2 * ta.border_width;
    m["fh"] = ta.height + 2 * ta.border_width;
    Window r3 = 0, p3 = 0, *tops = nullptr;
    unsigned nt = 0;
    XQueryTree(dpy_, root, &r3, &p3, &tops, &nt);
    m["stack"] = -1;
    for (unsigned i = 0; i < nt; ++i)
        if (tops[i] == top) m["stack"] = long(i);
    if (tops) XFree(tops);

    // Xlib hands over format 32 items as C longs, even where a long has 64 bits, hence the cast. A
    // missing property or one of another type leaves out empty.
    auto longs = [&](Atom prop, Atom type, std::vector<long>* out) {
        Atom t = None;
        int f = 0;
        unsigned long cnt = 0, after = 0;
        unsigned char* data = nullptr;
        out->clear();
        if (XGetWindowProperty(dpy_, w, prop, 0, 64, False, type, &t, &f, &cnt, &after, &data) == Success &&
            t != None && f == 32)
            out->assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + cnt);
        if (data) XFree(data);
    };
    std::vector<long> v;
    Atom wmState = atom("WM_STATE");
    longs(wmState, wmState, &v);
    m["wmstate"] = v.empty() ? -1 : v[0];
    longs(atom("_NET_WM_STATE"), XA_ATOM, &v);
    // Reads v by reference, so these lookups must come before v is refilled with the Motif hints.
    auto has = [&](const char* name) {
        Atom a2 = atom(name);
        for (long x : v)
            if (Atom(x) == a2) return 1L;
        return 0L;
    };
    m["above"] = has("_NET_WM_STATE_ABOVE");
    m["maxv"] = has("_NET_WM_STATE_MAXIMIZED_VERT");
    m["maxh"] = has("_NET_WM_STATE_MAXIMIZED_HORZ");
    Atom motif = atom("_MOTIF_WM_HINTS");
    longs(motif, motif, &v);
    // Bit 2 of the flags in v[0] says that the decorations in v[2] count. Flags 2 with decorations
    // 0 give 0; flags 1 give -1.
    m["decor"] = v.size() >= 3 && (v[0] & 2) ? v[2] : -1;
    return m;
}

long X11Probe::idleMs() {
    int ev = 0, er = 0;
    if (!XScreenSaverQueryExtension(dpy_, &ev, &er)) return -1;
    XScreenSaverInfo* i = XScreenSaverAllocInfo();
    long idle = XScreenSaverQueryInfo(dpy_, DefaultRootWindow(dpy_), i) ? long(i->idle) : -1;
    XFree(i);
    return idle;
}

}  // namespace sonorix::test
