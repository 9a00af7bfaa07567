package voxlane;

/**
 * Native audio and desktop companion library of the softphone.
 *
 * <p>Every method is a native entry into {@code libsonorix} ({@code sonorix.dll}
 * on Windows), found on {@code java.library.path} or else taken from the jar
 * ({@link NativeLoader}). Methods answer with a number; audio and text cross the boundary
 * only as byte arrays. Recorders, players and enhancers are named by a slot
 * number 0 to 9; a get-or-create method takes any other slot as slot 0.
 * No method throws: a Java array that is {@code null} or shorter than a copy
 * is answered with the method's failure value.
 *
 * <p>Any thread may call any method; one thread at a time reads from a recorder
 * and one writes to a player.
 *
 * <p>The package {@link voxlane.audio} gives the same library as objects that own
 * their slots ({@link voxlane.audio.Recorder}, {@link voxlane.audio.Player},
 * {@link voxlane.audio.Enhancer}, ...), with exceptions in place of result codes;
 * the codes and their texts are in {@link voxlane.audio.ResultCodes}.
 */
public final class Sonorix {
    /** Name of the native library, as given to {@link System#loadLibrary}. */
    public static final String LIBRARY = "sonorix";

    static {
        // java.library.path first, then the copy the jar carries (NativeLoader).
        NativeLoader.load(LIBRARY);
    }

    private Sonorix() {}

    // ---- Life cycle and settings ---------------------------------------

    /**
     * Sets the log level and readies the slot tables; existing objects stay.
     * @param reserved not read
     * @param logLevel lines are logged while it is above 4
     * @return 1
     */
    public static native int GInit(int reserved, int logLevel);

    /**
     * Destroys every enhancer, then every recorder, then every player.
     * The library stays usable; settings are kept.
     * @return 1
     */
    public static native int GDestroy();

    /** @return 30, the version of this native interface */
    public static native int GetVersion();

    /**
     * Stops asking for the default communication device when opening the
     * default device. Nothing turns it back on while the library is loaded.
     * @return 1
     */
    public static native int GDisableCommDevice();

    /**
     * @param reserved not read
     * @param logLevel the diagnostic log is written while it is above 4
     * @return {@code logLevel}
     */
    public static native int GSetLoglevel(int reserved, int logLevel);

    /**
     * @param reserved not read
     * @param jitterSize 0 to 7 scales every threshold of the playback speed-up
     *     (0.4 to 12.0); any other value acts as 3 (1.0)
     * @return {@code jitterSize}
     */
    public static native int GSetJittersize(int reserved, int jitterSize);

    /**
     * @param reserved not read
     * @param speedUp non-zero lets players speed up a long queue; 0 only ends
     *     a running speed-up
     * @return {@code speedUp}
     */
    public static native int GSetSpeedup(int reserved, int speedUp);

    /**
     * Writes ten fixed bytes (x á ó é í ó ú Ñ ¿ º in code page 1252) at
     * indexes 0 to 9 of {@code buffer}; later bytes are left alone.
     * @param reserved not read
     * @param buffer at least 10 bytes
     * @return 10; 0 when {@code buffer} is null or shorter than 10
     */
    public static native int GUTFTest(int reserved, byte[] buffer);

    // ---- Enhancer ------------------------------------------------------

    /**
     * Configures the echo canceller and preprocessor of an enhancer slot.
     * Options are on when non-zero.
     * @param slot enhancer slot
     * @param agcHigh selects the higher gain-control ladder
     * @param denoise noise suppression
     * @param agc automatic gain control
     * @param echoCancel acoustic echo cancellation
     * @param vad voice activity detection: silent frames are dropped
     * @param agcGain gain knob selecting the gain-control target
     * @param sampleRate Hz; 0 or less is refused
     * @param frameBytes bytes per frame, or 0 or less to follow the rate
     * @return 1 when configured, 0 otherwise (all options off, bad rate, failure)
     */
    public static native int GKeltoSpeexInit(int slot, int agcHigh, int denoise, int agc,
                                             int echoCancel, int vad, float agcGain,
                                             int sampleRate, int frameBytes);

    /**
     * Cleans a captured block against the far-end block played meanwhile and
     * writes the kept frames back to the start of {@code nearBlock}.
     * @param slot enhancer slot
     * @param nearBlock captured 16-bit mono PCM
     * @param nearLength bytes to process, 1 to 4000
     * @param farBlock far-end PCM, read only when {@code farLength} is above 0
     * @param farLength far-end bytes; 0 or less means no far end
     * @return bytes written back; {@code nearLength} unchanged when it is outside
     *     1 to 4000 or the enhancer passes the block through; -91 when every frame
     *     was judged silent or the call failed
     */
    public static native int GKeltoSpeexProcess(int slot, byte[] nearBlock, int nearLength,
                                                byte[] farBlock, int farLength);

    /**
     * @param slot enhancer slot
     * @return the low 32 bits of the preprocessor state's address, 0 when none
     */
    public static native int GKeltoSpeexGetObjID(int slot);

    /**
     * Releases and frees the enhancer of a slot.
     * @param slot enhancer slot
     * @return 0 when {@code slot} is outside 0 to 9, else 1
     */
    public static native int GKeltoSpeexDestroy(int slot);

    // ---- Capture -------------------------------------------------------

    /**
     * Sets a recorder's device name and format. A running recorder keeps its format.
     * @param slot recorder slot
     * @param deviceName device name bytes; empty, "default" or "Default" is the default device
     * @param nameLength bytes of {@code deviceName} to take (at most 5100)
     * @param bufferSize bytes per block, 1 to 4128
     * @param sampleRate Hz, above 0
     * @return 1 accepted; 0 refused (or, while running, the format differs); -54 on failure
     */
    public static native int GAudioRecInit(int slot, byte[] deviceName, int nameLength,
                                           int bufferSize, int sampleRate);

    /**
     * Opens and starts the recorder's device.
     * @param slot recorder slot
     * @return 1 or 2 capturing; 777 already capturing (store emptied); -777 not
     *     initialised; -776 open under way; -1000-r / -2000-r no device opened;
     *     -4000 too few blocks queued; -5000-r / -6000-r start failed; -399, -898 failure
     */
    public static native int GAudioRecOpen(int slot);

    /**
     * Waits up to {@code timeoutMs} for captured audio and copies the oldest bytes.
     * @param slot recorder slot
     * @param buffer destination; at most its length is read from the store
     * @param maxBytes at least 10
     * @param timeoutMs wait limit
     * @return bytes copied, or a negative code (-104 maxBytes below 10, -199/-197/-196
     *     not capturing, -416/-195 time-out, -415 no data for this recorder, -55 closed
     *     meanwhile, -102 failure, ...)
     */
    public static native int GAudioRecRead(int slot, byte[] buffer, int maxBytes, int timeoutMs);

    /**
     * Closes, destroys and frees a recorder; returns within about 3.1 s even
     * when the driver hangs.
     * @param slot recorder slot
     * @return 0 when {@code slot} is outside 0 to 9 or a close of it began less
     *     than 10 s ago, else 1
     */
    public static native int GAudioRecClose(int slot);

    /**
     * Lists the capture devices as UTF-16LE names, each followed by CR LF.
     * @param slot any recorder slot
     * @param buffer destination
     * @param bufferLength capacity in bytes
     * @return bytes written; 0 when none fit
     */
    public static native int GAudioRecDevList(int slot, byte[] buffer, int bufferLength);

    /** @return 1 while any recorder or player is opening or open, else 0 */
    public static native int GGetIfInCall();

    // ---- Playback ------------------------------------------------------

    /**
     * Sets a player's device name and format. A running player keeps its format.
     * @param slot player slot
     * @param deviceName device name bytes; empty, "default" or "Default" is the default device
     * @param nameLength bytes of {@code deviceName} to take (at most 5100)
     * @param sampleRate Hz per channel
     * @param channels interleaved channels; 0 or less opens mono
     * @return 1 accepted; 0 refused; -51 on failure
     */
    public static native int GAudioPlayInit(int slot, byte[] deviceName, int nameLength,
                                            int sampleRate, int channels);

    /**
     * Opens the player's device.
     * @param slot player slot
     * @return 1 open; 0 no device opened; 777 already open; -776 open under way;
     *     -777 not initialised; -615, -621 failure
     */
    public static native int GAudioPlayOpen(int slot);

    /**
     * Queues one block for playback.
     * @param slot player slot
     * @param buffer PCM in the opened format
     * @param length bytes, 1 to 3999, at most the array's length
     * @return 1 queued; -100 bad arguments; -104 not playing; -105 queue full;
     *     -107/-110/-111 device failed and was reopened; -121 closed meanwhile; -101/-112 failure
     */
    public static native int GAudioPlayWrite(int slot, byte[] buffer, int length);

    /**
     * @param slot player slot
     * @return 1 while playing at the fast rate; -1 when the device refused a rate
     *     change; else 0
     */
    public static native int GAudioPlayGetSpeedup(int slot);

    /**
     * @param slot player slot
     * @return blocks queued on the device and not yet played
     */
    public static native int GAudioPlayGetQueue(int slot);

    /**
     * Closes, destroys and frees a player; returns within about 3.6 s even
     * when the driver hangs.
     * @param slot player slot
     * @return 0 when {@code slot} is outside 0 to 9, else 1
     */
    public static native int GAudioPlayClose(int slot);

    /**
     * Lists the playback devices as UTF-16LE names, each followed by CR LF.
     * @param slot any player slot
     * @param buffer destination
     * @param bufferLength capacity in bytes
     * @return bytes written; 0 when none fit; -52 on failure
     */
    public static native int GAudioPlayDevList(int slot, byte[] buffer, int bufferLength);

    // ---- Mixer ---------------------------------------------------------

    /**
     * Puts extreme playback, recording and master levels back to middle values.
     * @return 1
     */
    public static native int GAudioCheckVolume();

    /**
     * Guesses from the first capture (else playback) device's name whether it is a headset.
     * @return 1 its name contains "head", 0 it does not, -1 no device
     */
    public static native int GDefDevIsHeadset();

    // ---- Network -------------------------------------------------------

    /**
     * Maps a UDP port on the Internet gateway to this machine.
     * @param reserved not read
     * @param port internal and first external port (low 16 bits)
     * @param release above 0 drops the mapper afterwards (the mapping stays)
     * @return the external port; -1 two candidates taken; -3 no gateway or the add
     *     failed; -5, -8 failure
     */
    public static native int GUPNP(int reserved, int port, int release);

    /**
     * Copies the gateway's external address (NUL-terminated text in 64 bytes).
     * @param reserved not read
     * @param buffer at least 64 bytes
     * @return 64; -1 when no mapper exists; -2 on failure (also a null or short array)
     */
    public static native int GGetUPNPExtIp(int reserved, byte[] buffer);

    // ---- Desktop -------------------------------------------------------

    /**
     * @param reserved not read
     * @param idleSeconds threshold, taken as unsigned
     * @return 1 idle longer than {@code idleSeconds}; 0 not; -1 last input unknown
     */
    public static native int GGetIfIdle(int reserved, int idleSeconds);

    /**
     * @param reserved not read
     * @param priority a priority class (32 normal, 128 high, ...)
     * @return 1 set or already set; 0 refused by the system
     */
    public static native int GSetProcessPriority(int reserved, int priority);

    /**
     * @param reserved not read
     * @param title window title bytes (UTF-8 on Linux)
     * @param titleLength 1 to 1026
     * @return the window handle; 0 not found or bad length; -4 empty title
     */
    public static native long GFindWindow(int reserved, byte[] title, int titleLength);

    /**
     * @param reserved not read
     * @param title window title bytes
     * @param titleLength 1 to 1026
     * @param showCommand a show command (0 hide, 1 normal, 3 maximize, 5 show, 6 minimize, 9 restore, ...)
     * @return 2 was visible; 1 was hidden; -1 bad length; -4 empty title; -2 no window; -3 failure
     */
    public static native int GShowWindow(int reserved, byte[] title, int titleLength, int showCommand);

    /**
     * @param reserved not read
     * @param title window title bytes
     * @param titleLength 1 to 1026
     * @param index window value index (-16 style, -20 extended style)
     * @param value new value (low 32 bits)
     * @return 1 previous value non-zero; 0 otherwise; -1, -4, -2, -3 as for GShowWindow
     */
    public static native int GSetWindowLong(int reserved, byte[] title, int titleLength, int index, long value);

    /**
     * Moves, sizes and raises a window (the top of the order).
     * @param reserved not read
     * @param title window title bytes
     * @param titleLength 1 to 1026
     * @param x left
     * @param y top
     * @param width width
     * @param height height
     * @param flags SWP_* flags
     * @return 1 success; 0 failure; -1, -4, -2, -3 as for GShowWindow
     */
    public static native int GSetWindowPos(int reserved, byte[] title, int titleLength,
                                           int x, int y, int width, int height, int flags);

    /**
     * @param reserved not read
     * @param title window title bytes
     * @param titleLength 1 to 1026
     * @param x left
     * @param y top
     * @param width width
     * @param height height
     * @return 1 success; 0 failure; -1, -4, -2, -3 as for GShowWindow
     */
    public static native int GMoveWindow(int reserved, byte[] title, int titleLength,
                                         int x, int y, int width, int height);

    /**
     * Gives a window a new parent, or makes it top-level again.
     * @param reserved not read
     * @param childTitle child title bytes
     * @param childTitleLength 1 to 1026
     * @param parentTitle parent title bytes
     * @param parentTitleLength 0 or less (or an empty title) detaches
     * @return 1 success; 0 failure; -1 bad child length; -11 parent length above 1026;
     *     -4 empty child title; -2 no child; -12 no such parent; -3 failure
     */
    public static native int GSetParent(int reserved, byte[] childTitle, int childTitleLength,
                                        byte[] parentTitle, int parentTitleLength);
}
