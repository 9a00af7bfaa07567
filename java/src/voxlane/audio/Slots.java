package voxlane.audio;

/**
 * The ten slots of one kind (recorders, players or enhancers) that objects of
 * this package hold. A slot is taken by an open and given back by the close,
 * once no call on it is running any more, so two objects never share one.
 */
final class Slots {
    static final int COUNT = 10;

    static final Slots RECORDERS = new Slots("recorder");
    static final Slots PLAYERS = new Slots("player");
    static final Slots ENHANCERS = new Slots("enhancer");

    private final String kind;
    private final boolean[] taken = new boolean[COUNT];

    private Slots(String kind) {
        this.kind = kind;
    }

    /** @return the lowest free slot, now taken */
    synchronized int take(String method) throws SonorixException {
        for (int i = 0; i < COUNT; i++) {
            if (!taken[i]) {
                taken[i] = true;
                return i;
            }
        }
        throw new SonorixException(method, "all " + COUNT + " " + kind + " slots are in use");
    }

    synchronized void give(int slot) {
        taken[slot] = false;
    }
}
