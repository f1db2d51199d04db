// The first line bootload-sim prints once its sockets are bound, followed by
// ADDR:PORT: whoever starts the simulator waits for it.
#pragma once

namespace bootload::sim {

constexpr char ListeningPrefix[] = "listening on ";

}  // namespace bootload::sim
