package voxlane.tests;

import static org.junit.jupiter.api.Assertions.*;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import voxlane.Sonorix;

/**
 * The volume check and the headset guess against a real PulseAudio server:
 * levels are set and read back with pactl. Runs only where PULSE_SERVER names
 * a server; with PULSE_SERVER set, every failure to reach it is a failure.
 */
class MixerRealTest {
    @BeforeAll
    static void needServer() {
        String server = System.getenv("PULSE_SERVER");
        if (server == null || server.isEmpty()) System.out.println("SKIPPED: PULSE_SERVER is not set");
        assumeTrue(server != null && !server.isEmpty(), "PULSE_SERVER is not set: no server for the real mixer tests");
    }

    /** One sink or source as pactl lists it. */
    record Device(String name, String description, boolean monitor, List<Long> volume, List<Integer> percent) {}

    static String pactl(String... args) throws IOException, InterruptedException {
        List<String> cmd = new ArrayList<>();
        cmd.add("pactl");
        cmd.addAll(List.of(args));
        ProcessBuilder pb = new ProcessBuilder(cmd).redirectErrorStream(true);
        pb.environment().put("LC_ALL", "C");  // the listing is parsed by its English labels
        Process p = pb.start();
        CompletableFuture<byte[]> out = CompletableFuture.supplyAsync(() -> readAll(p.getInputStream()));
        if (!p.waitFor(10, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            fail("pactl " + String.join(" ", args) + " did not answer within 10 s");
        }
        String text = new String(out.join(), StandardCharsets.UTF_8);
        assertEquals(0, p.exitValue(), "pactl " + String.join(" ", args) + ": " + text);
        return text;
    }

    static byte[] readAll(InputStream in) {
        try (in) {
            return in.readAllBytes();
        } catch (IOException e) {
            return new byte[0];
        }
    }

    private static final Pattern CHANNEL = Pattern.compile("(\\d+) /\\s*(\\d+)%");

    /** kind: "sinks" or "sources"; monitors of sinks are listed too. */
    static List<Device> devices(String kind) throws IOException, InterruptedException {
        List<Device> list = new ArrayList<>();
        String name = null, description = null;
        boolean monitor = false;
        List<Long> volume = new ArrayList<>();
        List<Integer> percent = new ArrayList<>();
        String header = kind.equals("sinks") ? "Sink #" : "Source #";
        for (String line : (pactl("list", kind) + "\n" + header).split("\n")) {
            if (line.startsWith(header)) {
                if (name != null) list.add(new Device(name, description, monitor, volume, percent));
                name = null;
                description = null;
                monitor = false;
                volume = new ArrayList<>();
                percent = new ArrayList<>();
            } else if (line.startsWith("\tName: ")) {
                name = line.substring(7).trim();
            } else if (line.startsWith("\tDescription: ")) {
                description = line.substring(14).trim();
            } else if (line.startsWith("\tMonitor of Sink: ")) {
                monitor = !line.substring(18).trim().equals("n/a");
            } else if (line.startsWith("\tVolume: ")) {
                Matcher m = CHANNEL.matcher(line);
                while (m.find()) {
                    volume.add(Long.parseLong(m.group(1)));
                    percent.add(Integer.parseInt(m.group(2)));
                }
            }
        }
        return list;
    }

    static List<Device> sinks() throws Exception {
        List<Device> s = devices("sinks");
        assertFalse(s.isEmpty(), "the server has no sink");
        return s;
    }

    static List<Device> microphones() throws Exception {
        List<Device> s = devices("sources").stream().filter(d -> !d.monitor()).toList();
        assertFalse(s.isEmpty(), "the server has no source that is not a monitor");
        return s;
    }

    static void setPercent(String kind, String name, int percent) throws Exception {
        pactl(kind.equals("sinks") ? "set-sink-volume" : "set-source-volume", name, percent + "%");
    }

    static void restore(String kind, List<Device> saved) throws Exception {
        for (Device d : saved) {
            List<String> args = new ArrayList<>(List.of(kind.equals("sinks") ? "set-sink-volume" : "set-source-volume",
                    d.name()));
            d.volume().forEach(v -> args.add(Long.toString(v)));
            pactl(args.toArray(new String[0]));
        }
    }

    static int percentOf(List<Device> list, String name) {
        Device d = list.stream().filter(x -> x.name().equals(name)).findFirst().orElseThrow();
        assertFalse(d.percent().isEmpty(), name + " lists no volume");
        assertEquals(1, d.percent().stream().distinct().count(), name + " channels differ: " + d.percent());
        return d.percent().get(0);
    }

    // Levels before the check (first sink, other sinks, first microphone,
    // other microphones) and the levels it must leave.
    private static final int[][][] ROUNDS = {
        {{4, 9, 97, 50}, {50, 9, 76, 50}},
        {{50, 50, 50, 97}, {50, 50, 50, 76}},
    };

    @Test
    void extremeLevelsGoBackToTheMiddle() throws Exception {
        List<Device> savedSinks = sinks();
        List<Device> savedMics = microphones();
        try {
            for (int[][] round : ROUNDS) {
                int[] before = round[0], after = round[1];
                for (int i = 0; i < savedSinks.size(); i++) {
                    setPercent("sinks", savedSinks.get(i).name(), i == 0 ? before[0] : before[1]);
                }
                for (int i = 0; i < savedMics.size(); i++) {
                    setPercent("sources", savedMics.get(i).name(), i == 0 ? before[2] : before[3]);
                }
                assertEquals(1, Sonorix.GAudioCheckVolume());
                List<Device> sinks = sinks(), mics = microphones();
                for (int i = 0; i < savedSinks.size(); i++) {
                    String n = savedSinks.get(i).name();
                    int b = i == 0 ? before[0] : before[1], a = i == 0 ? after[0] : after[1];
                    assertEquals(a, percentOf(sinks, n), "sink " + n + " at " + b + " %");
                }
                for (int i = 0; i < savedMics.size(); i++) {
                    String n = savedMics.get(i).name();
                    int b = i == 0 ? before[2] : before[3], a = i == 0 ? after[2] : after[3];
                    assertEquals(a, percentOf(mics, n), "source " + n + " at " + b + " %");
                }
            }
        } finally {
            restore("sinks", savedSinks);
            restore("sources", savedMics);
        }
    }

    /** Sends commands to the server's command-line interface over a socket of this test. */
    static void serverCommands(String commands) throws Exception {
        Path dir = Files.createTempDirectory(Path.of("/tmp"), "mixcli");
        Path socket = dir.resolve("cli");
        String module = pactl("load-module", "module-cli-protocol-unix", "socket=" + socket).trim();
        try {
            CompletableFuture<Void> done = CompletableFuture.runAsync(() -> {
                try (SocketChannel ch = SocketChannel.open(StandardProtocolFamily.UNIX)) {
                    ch.connect(UnixDomainSocketAddress.of(socket));
                    ByteBuffer out = ByteBuffer.wrap(commands.getBytes(StandardCharsets.UTF_8));
                    while (out.hasRemaining()) ch.write(out);
                    ch.shutdownOutput();  // the server answers and closes at the end of its input
                    ByteBuffer in = ByteBuffer.allocate(4096);
                    while (ch.read(in) >= 0) in.clear();
                } catch (IOException e) {
                    throw new RuntimeException(e);
                }
            });
            done.get(10, TimeUnit.SECONDS);
        } finally {
            pactl("unload-module", module);
            Files.deleteIfExists(socket);
            Files.deleteIfExists(dir);
        }
    }

    static void describeAll(List<Device> mics, List<String> descriptions) throws Exception {
        StringBuilder cmd = new StringBuilder();
        for (int i = 0; i < mics.size(); i++) {
            String d = descriptions.get(i).replace("\\", "\\\\").replace("\"", "\\\"");
            cmd.append("update-source-proplist ").append(mics.get(i).name())
               .append(" device.description=\"").append(d).append("\"\n");
        }
        serverCommands(cmd.toString());
        List<Device> now = microphones();
        for (int i = 0; i < mics.size(); i++) {
            String n = mics.get(i).name();
            assertEquals(descriptions.get(i),
                    now.stream().filter(x -> x.name().equals(n)).findFirst().orElseThrow().description());
        }
    }

    // Every microphone gets the same description, so whichever the library
    // lists first, the guess must follow it.
    @Test
    void headsetGuessFollowsTheFirstInputDescription() throws Exception {
        // Descriptions are changed through the server's command-line module.
        if (pactl("info").contains("on PipeWire")) {
            String why = "pipewire-pulse has no module-cli-protocol-unix to change device descriptions with";
            System.out.println("SKIPPED: " + why);
            assumeTrue(false, why);
        }
        List<Device> mics = microphones();
        List<String> original = mics.stream().map(Device::description).toList();
        try {
            String[][] cases = {{"headset mic", "1"}, {"Headset Microphone (USB)", "0"}, {"USB headset", "1"}};
            for (String[] c : cases) {
                describeAll(mics, mics.stream().map(m -> c[0]).toList());
                assertEquals(Integer.parseInt(c[1]), Sonorix.GDefDevIsHeadset(), "first input named '" + c[0] + "'");
            }
        } finally {
            describeAll(mics, original);
        }
    }
}
