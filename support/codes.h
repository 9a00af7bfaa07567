// The result codes of the native methods, by method. A method answers one of
// its names (or a count, where it says so); the ranged codes fold a device
// error into a base. Names starting kOk are successes; every other name of
// the groups recOpen, recRead, playOpen, playWrite, upnp and enhance has a
// meaning in the command-line tool's table (java/.../cli/Codes.java), and a
// test keeps the two equal (tests/layout/check_codes.cmake).
#pragma once

#include <cstdint>

namespace sonorix::codes {

// GAudioRecInit
namespace recInit {
constexpr int32_t kOk = 1;
constexpr int32_t kRefused = 0;
constexpr int32_t kBadNameArray = -54;  // also the method's catch-all
}  // namespace recInit

// group: recOpen (GAudioRecOpen)
namespace recOpen {
constexpr int32_t kOk = 1;
constexpr int32_t kOkWithoutCommDevice = 2;  // the communication device failed, another opened
constexpr int32_t kAlreadyCapturing = 777;
constexpr int32_t kNotInitialised = -777;
constexpr int32_t kOpenUnderWay = -776;
constexpr int32_t kTooFewBlocks = -4000;
constexpr int32_t kInternal = -399;
constexpr int32_t kCaught = -898;  // the method's catch-all
// Ranged: base minus the device's error code.
constexpr int32_t kOpenFailedBase = -1000;
constexpr int32_t kOpenFailedAfterCommBase = -2000;
constexpr int32_t kStartFailedBase = -5000;
constexpr int32_t kStartFailedAfterCommBase = -6000;
}  // namespace recOpen
// end group

// group: recRead (GAudioRecRead)
namespace recRead {
constexpr int32_t kTooSmall = -104;
constexpr int32_t kNotCapturing = -199;
constexpr int32_t kClosedDuringWait = -197;
constexpr int32_t kClosedDuringPoll = -196;
constexpr int32_t kNoDataPolled = -195;
constexpr int32_t kTimedOut = -416;
constexpr int32_t kWokenWithoutData = -415;
constexpr int32_t kWaitAbandoned = -414;
constexpr int32_t kWaitFailedNoError = -417;
constexpr int32_t kWaitUnexpected = -418;
constexpr int32_t kDataGone = -411;
constexpr int32_t kCopyRaced = -139;
constexpr int32_t kClosedDuringRead = -55;
constexpr int32_t kCaught = -102;  // the method's catch-all and a failed copy to Java
constexpr int32_t kInternal = -105;
}  // namespace recRead
// end group

// GAudioPlayInit
namespace playInit {
constexpr int32_t kOk = 1;
constexpr int32_t kRefused = 0;
constexpr int32_t kBadNameArray = -51;  // also the method's catch-all
}  // namespace playInit

// group: playOpen (GAudioPlayOpen)
namespace playOpen {
constexpr int32_t kOk = 1;
constexpr int32_t kNoDevice = 0;
constexpr int32_t kAlreadyPlaying = 777;
constexpr int32_t kOpenUnderWay = -776;
constexpr int32_t kNotInitialised = -777;
constexpr int32_t kInternal = -615;
constexpr int32_t kCaught = -621;  // the method's catch-all
}  // namespace playOpen
// end group

// group: playWrite (GAudioPlayWrite)
namespace playWrite {
constexpr int32_t kOk = 1;
constexpr int32_t kBadJavaBlock = -100;
constexpr int32_t kBadBlock = -103;
constexpr int32_t kNotPlaying = -104;
constexpr int32_t kQueueFull = -105;
constexpr int32_t kNoFreeBlock = -107;
constexpr int32_t kPrepareFailed = -110;
constexpr int32_t kWriteFailed = -111;
constexpr int32_t kClosedDuringWrite = -121;
constexpr int32_t kCaught = -101;  // the method's catch-all
constexpr int32_t kInternal = -112;
}  // namespace playWrite
// end group

// GAudioPlayDevList (GAudioRecDevList answers 0 for a bad array)
namespace devList {
constexpr int32_t kNothing = 0;
constexpr int32_t kBadPlayerArray = -52;  // also the player's catch-all
}  // namespace devList

// group: upnp (GUPNP; otherwise the external port mapped)
namespace upnp {
constexpr int32_t kPortsTaken = -1;
constexpr int32_t kNoGateway = -3;
constexpr int32_t kInternal = -5;
constexpr int32_t kCaught = -8;  // the method's catch-all
}  // namespace upnp
// end group

// GGetUPNPExtIp
namespace upnpExtIp {
constexpr int32_t kOk = 64;  // bytes copied
constexpr int32_t kNoMapper = -1;
constexpr int32_t kBadArray = -2;  // also the method's catch-all
}  // namespace upnpExtIp

// group: enhance (GKeltoSpeexProcess; otherwise the bytes kept)
namespace enhance {
constexpr int32_t kFailed = -91;  // every frame silent, a bad array, or a fault
}  // namespace enhance
// end group

// The window methods other than GFindWindow
namespace window {
constexpr int32_t kOk = 1;
constexpr int32_t kShownBefore = 2;  // GShowWindow: the window was visible
constexpr int32_t kFailed = 0;
constexpr int32_t kBadLength = -1;
constexpr int32_t kNotFound = -2;
constexpr int32_t kCaught = -3;  // the methods' catch-all
constexpr int32_t kEmptyTitle = -4;
constexpr int32_t kBadParentLength = -11;  // GSetParent
constexpr int32_t kParentNotFound = -12;   // GSetParent
// GFindWindow: the window, 0 when none, -4 for an empty title.
constexpr int64_t kFindEmptyTitle = -4;
}  // namespace window

// A code made of a base and a device error.
constexpr int32_t withDeviceError(int32_t base, uint32_t error) { return base - int32_t(error); }

}  // namespace sonorix::codes
