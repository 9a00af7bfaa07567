package voxlane.tests;

/**
 * The answers each native method documents (voxlane.Sonorix's Javadoc), for
 * programs that call them with odd arguments: anything else is a fault.
 */
final class Answers {
    private Answers() {}

    static boolean in(long r, long... allowed) {
        for (long a : allowed) {
            if (r == a) return true;
        }
        return false;
    }

    static boolean recOpen(long r) {
        return in(r, 1, 2, 777, -777, -776, -4000, -399, -898)
            || (r <= -1000 && r > -3000) || (r <= -5000 && r > -7000);
    }

    /** A read copies at most min(maxBytes, the array's length) bytes. */
    static boolean recRead(long r, int arrayLength, int maxBytes) {
        if (r > 0) return r <= Math.min(arrayLength, maxBytes) && r <= 160000;
        return in(r, -104, -199, -197, -196, -195, -416, -415, -414, -417, -418, -411, -139, -55, -102, -105);
    }

    static boolean playOpen(long r) {
        return in(r, 1, 0, 777, -776, -777, -615, -621);
    }

    static boolean playWrite(long r) {
        return in(r, 1, -100, -103, -104, -105, -107, -110, -111, -121, -101, -112);
    }

    /**
     * A device list writes whole UTF-16 units, fewer than its limit (the
     * length in units, less 4, at most 8186), and never past the array.
     */
    static boolean devList(long r, int arrayLength, int bufferLength, boolean player) {
        if (player && r == -52) return true;
        long limit = bufferLength > 8190 ? 8186 : (long) bufferLength - 4;
        return r == 0 || (r > 0 && r % 2 == 0 && r < 2 * limit && r <= arrayLength);
    }

    static boolean window(long r) {
        return in(r, 2, 1, 0, -1, -2, -3, -4);
    }

    static boolean setParent(long r) {
        return in(r, 1, 0, -1, -2, -3, -4, -11, -12);
    }
}
