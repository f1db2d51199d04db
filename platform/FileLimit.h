// How many files (sockets included) the process may hold open, and how many
// it holds already. Each controller of a run holds a socket or a few while
// it runs, so what is free bounds how many may run at once.
#pragma once

#include <cstddef>

namespace bootload {

// Raises the process's own limit to the most the system allows it (the hard
// limit; a process may do so without privileges) and returns the limit now
// in force. Where there is no such limit to speak of (Windows), a large number.
std::size_t RaiseOpenFileLimit();

// How many descriptors the process holds open now (Linux: its /proc/self/fd;
// other systems: those below the limit that answer). 0 where there is no
// limit to speak of (Windows).
std::size_t OpenFileCount();

}  // namespace bootload
