package app;

/** A Maven project's use of the library: compiled offline against voxlane:sonorix. */
public class App {
    public static void main(String[] args) {
        System.out.println("interface " + voxlane.Sonorix.GetVersion());
    }
}
