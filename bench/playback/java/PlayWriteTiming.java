package voxlane.bench;

import voxlane.Sonorix;

/**
 * Times GAudioPlayWrite through the JVM: 640-byte blocks in bursts of 40,
 * with a pause between bursts (not timed) for the simulated driver to play
 * them. Prints the mean cost of one call.
 */
public final class PlayWriteTiming {
    private PlayWriteTiming() {}

    public static void main(String[] args) throws InterruptedException {
        int bursts = args.length > 0 ? Integer.parseInt(args[0]) : 5000;
        if (Sonorix.GAudioPlayInit(0, new byte[0], 0, 8000, 1) != 1 || Sonorix.GAudioPlayOpen(0) != 1) {
            System.out.println("no playback device (set SONORIX_SIM_WAVEOUT and use the simulated library)");
            System.exit(1);
        }
        byte[] block = new byte[640];
        long timed = 0;
        long calls = 0;
        long rejected = 0;
        for (int b = 0; b < bursts; ++b) {
            long t0 = System.nanoTime();
            for (int i = 0; i < 40; ++i) {
                if (Sonorix.GAudioPlayWrite(0, block, block.length) != 1) ++rejected;
            }
            long t1 = System.nanoTime();
            if (b >= bursts / 10) {  // the first tenth warms up the JIT
                timed += t1 - t0;
                calls += 40;
            }
            while (Sonorix.GAudioPlayGetQueue(0) > 0) Thread.onSpinWait();
        }
        Sonorix.GAudioPlayClose(0);
        System.out.printf("GAudioPlayWrite: %.2f us per call over %d calls (%d not accepted)%n",
                          timed / 1000.0 / calls, calls, rejected);
    }
}
