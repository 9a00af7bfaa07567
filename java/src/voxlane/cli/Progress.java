package voxlane.cli;

import java.io.PrintStream;

/** A progress bar on a terminal; nothing when the output is not one. */
final class Progress {
    private final PrintStream out;
    private int shown = -1;

    private Progress(PrintStream out) {
        this.out = out;
    }

    static Progress forTerminal(PrintStream out) {
        return System.console() != null ? new Progress(out) : null;
    }

    void update(long done, long total) {
        int pct = total == 0 ? 100 : (int) (100L * done / total);
        if (pct == shown) return;
        shown = pct;
        int width = 40;
        int fill = pct * width / 100;
        out.print("\r[" + "#".repeat(fill) + " ".repeat(width - fill) + "] " + pct + "%");
        out.flush();
    }

    void done() {
        if (shown >= 0) out.println();
    }
}
