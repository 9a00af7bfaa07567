/**
 * Objects over the native methods of {@link voxlane.Sonorix}: a {@link voxlane.audio.Recorder}
 * and a {@link voxlane.audio.Player} that own a device from their open to their
 * {@code close()}, an {@link voxlane.audio.Enhancer} configured from its options,
 * the {@link voxlane.audio.Devices} with their names, a {@link voxlane.audio.PortMapping},
 * and failures as {@link voxlane.audio.SonorixException}s that name the method, its
 * code and the code's text ({@link voxlane.audio.ResultCodes}).
 *
 * <pre>{@code
 * try (Recorder mic = Recorder.open(Device.defaultCapture(), 8000, 640);
 *      Player speaker = Player.open(Device.defaultPlayback(), 8000, 1);
 *      Enhancer clean = Enhancer.open(new Enhancer.Options().echoCancellation(true)
 *                                                            .noiseSuppression(true), 8000)) {
 *     byte[] block = new byte[640];
 *     byte[] played = new byte[640];
 *     while (inCall()) {
 *         int n = mic.read(block, 0, block.length, Duration.ofMillis(200));
 *         if (n < 0) break;                                  // closed
 *         if (n > 0) send(clean.process(block, 0, n, played, 0, played.length).audio());
 *         if (receive(played)) speaker.write(played, 0, played.length);
 *     }
 * }
 * }</pre>
 *
 * <p>The library has ten slots of each kind (recorder, player, enhancer). An
 * object takes a free slot on open and gives it back on close; an eleventh
 * open of a kind fails with a {@link voxlane.audio.SonorixException} that says
 * so. Objects of this package assume they are the only users of the slots:
 * code that calls {@link voxlane.Sonorix} directly in the same process must not
 * use slot numbers these objects hold ({@code slot()} tells which), and
 * {@link voxlane.Sonorix#GDestroy()} ends every object's device under it.
 *
 * <p>Each class says in its own documentation which methods may be called from
 * which thread, and which block and for how long.
 */
package voxlane.audio;
