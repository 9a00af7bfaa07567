#pragma once

namespace sonorix {

// True while any recorder or player in the slot tables is opening or open
// (state 3 or 4). A momentary answer: it reads the tables without holding
// their objects' locks. The device layer asks it (through the query the
// tables install) before it lowers the process priority.
bool isInCall();

}  // namespace sonorix
