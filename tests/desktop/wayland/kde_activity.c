/* Reports user activity to the compositor through KDE's idle protocol
 * (org_kde_kwin_idle_timeout.simulate_user_activity): KWin offers plain
 * clients no other way to inject input. WAYLAND_DISPLAY names the
 * compositor. Exit 0 when the request reached it. */
#include <stdio.h>
#include <string.h>
#include <wayland-client.h>

#include "idle-client-protocol.h"

static struct wl_seat* seat;
static struct org_kde_kwin_idle* idle;

static void global(void* data, struct wl_registry* r, uint32_t name, const char* iface, uint32_t version) {
    (void)data;
    (void)version;
    if (strcmp(iface, "wl_seat") == 0 && !seat) seat = wl_registry_bind(r, name, &wl_seat_interface, 1);
    if (strcmp(iface, "org_kde_kwin_idle") == 0 && !idle) idle = wl_registry_bind(r, name, &org_kde_kwin_idle_interface, 1);
}
static void global_remove(void* data, struct wl_registry* r, uint32_t name) {
    (void)data;
    (void)r;
    (void)name;
}
static const struct wl_registry_listener listener = {global, global_remove};

int main(void) {
    struct wl_display* d = wl_display_connect(NULL);
    if (!d) {
        fprintf(stderr, "kde_activity: no compositor\n");
        return 1;
    }
    struct wl_registry* r = wl_display_get_registry(d);
    wl_registry_add_listener(r, &listener, NULL);
    wl_display_roundtrip(d);
    if (!seat || !idle) {
        fprintf(stderr, "kde_activity: no org_kde_kwin_idle\n");
        return 1;
    }
    struct org_kde_kwin_idle_timeout* t = org_kde_kwin_idle_get_idle_timeout(idle, seat, 60000);
    org_kde_kwin_idle_timeout_simulate_user_activity(t);
    int ok = wl_display_roundtrip(d) >= 0;
    org_kde_kwin_idle_timeout_release(t);
    org_kde_kwin_idle_destroy(idle);
    wl_seat_destroy(seat);
    wl_registry_destroy(r);
    wl_display_disconnect(d);
    return ok ? 0 : 1;
}
