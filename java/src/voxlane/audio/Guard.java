package voxlane.audio;

/**
 * The calls running on one object, and its close. A call enters before it
 * uses the object's slot and leaves afterwards; the close marks the object
 * closed (no call enters from then on), waits for the calls inside to leave
 * and only then gives the slot back. A second close waits for the first.
 */
final class Guard {
    private int inside;
    private boolean closed;
    private boolean closeDone;

    /** @return false when the object is closed; otherwise the caller must {@link #leave} */
    synchronized boolean enter() {
        if (closed) return false;
        inside++;
        return true;
    }

    synchronized void leave() {
        if (--inside == 0) notifyAll();
    }

    synchronized boolean isClosed() {
        return closed;
    }

    /** @return true for the first close, which must end with {@link #closed}; false after that close ended */
    synchronized boolean beginClose() {
        if (!closed) {
            closed = true;
            return true;
        }
        boolean interrupted = false;
        while (!closeDone) {
            try {
                wait();
            } catch (InterruptedException e) {
                interrupted = true;
            }
        }
        if (interrupted) Thread.currentThread().interrupt();
        return false;
    }

    /** Waits until no call is inside. */
    synchronized void awaitNoneInside() {
        boolean interrupted = false;
        while (inside > 0) {
            try {
                wait();
            } catch (InterruptedException e) {
                interrupted = true;
            }
        }
        if (interrupted) Thread.currentThread().interrupt();
    }

    synchronized void closed() {
        closeDone = true;
        notifyAll();
    }
}
