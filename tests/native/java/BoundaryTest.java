package voxlane.tests;
import org.junit.jupiter.api.Test;
import static org.junit.jupiter.api.Assertions.*;
import voxlane.Sonorix;
class BoundaryTest {
  @Test void version() { assertEquals(30, Sonorix.GetVersion()); }
}
