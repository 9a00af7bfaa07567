/**
 * sonorix on the module path: the {@code voxlane} package, which holds
 * {@link voxlane.Sonorix} and its loader, and {@code voxlane.audio}, the
 * object layer over it. The command-line tool inside the jar is not part of
 * the interface.
 */
module voxlane.sonorix {
    // Only the tool's plots use java.awt: a runtime without java.desktop
    // still runs the library (the tool's plots then need
    // --add-modules java.desktop).
    requires static java.desktop;
    exports voxlane;
    exports voxlane.audio;
}
