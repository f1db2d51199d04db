// How many files (sockets included) the process may hold open. Each
// controller of a run holds one socket while it runs, so this bounds how
// many may run at once.
#pragma once

#include <cstddef>

namespace bootload {

// Raises the process's own limit to the most the system allows it (the hard
// limit; a process may do so without privileges) and returns the limit now
// in force. Where there is no such limit to speak of (Windows), a large number.
std::size_t RaiseOpenFileLimit();

}  // namespace bootload
