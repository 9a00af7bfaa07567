package voxlane.cli;

import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * Ctrl-C during a recording: the JVM's shutdown hook asks the recording
 * loop to stop and waits (bounded) until that loop has saved its file.
 */
final class Interrupt implements AutoCloseable {
    /** How long the hook waits for the file to be saved. */
    private static final long SAVE_SECONDS = 10;

    private volatile boolean requested;
    private final CountDownLatch saved = new CountDownLatch(1);
    private final Thread hook = new Thread(this::onSignal, "sonorix-stop");

    private Interrupt() {}

    static Interrupt install() {
        Interrupt i = new Interrupt();
        Runtime.getRuntime().addShutdownHook(i.hook);
        return i;
    }

    private void onSignal() {
        requested = true;
        try {
            saved.await(SAVE_SECONDS, TimeUnit.SECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    boolean requested() {
        return requested;
    }

    /** The file is saved: a pending shutdown may go on. */
    void saved() {
        saved.countDown();
    }

    @Override
    public void close() {
        saved();
        if (!requested) {
            try {
                Runtime.getRuntime().removeShutdownHook(hook);
            } catch (IllegalStateException e) {
                // shutting down already: the hook runs and finds the file saved
            }
        }
    }
}
