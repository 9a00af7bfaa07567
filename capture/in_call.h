#pragma once

namespace sonorix {

// True while any recorder or player of this process is opening or open
// (state 3 or 4). A momentary answer: it reads the tables without holding
// their objects' locks.
bool isInCall();

}  // namespace sonorix
