package voxlane;

import java.nio.file.Files;
import java.nio.file.Path;

/**
 * A JVM that loads the library the way a user's program does. With a go-file
 * argument it says "ready" and waits for that file first, so that a test can
 * let two of them extract at the same moment. Prints the interface version
 * and where the library came from.
 */
public final class LoadProbe {
    private LoadProbe() {}

    public static void main(String[] args) throws Exception {
        if (args.length > 0) {
            Path go = Path.of(args[0]);
            System.out.println("ready");
            System.out.flush();
            for (int i = 0; i < 60000 && !Files.exists(go); i++) {
                Thread.sleep(1);
            }
        }
        int version = Sonorix.GetVersion();
        System.out.println(version + " " + NativeLoader.loadedFrom());
    }
}
