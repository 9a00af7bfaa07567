/**
 * sonorix on the module path: the {@code voxlane} package, which holds
 * {@link voxlane.Sonorix} and its loader, and {@code voxlane.audio}, the
 * object layer over it. The command-line tool inside the jar is not part of
 * the interface.
 */
module voxlane.sonorix {
    requires java.desktop;  // the tool draws its plots with java.awt
    exports voxlane;
    exports voxlane.audio;
}
