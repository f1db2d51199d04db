// How many controllers may run at once with the descriptors the process has
// free. Each controller's client holds a socket while it runs; a fast one
// may open a few more as it goes, and so counts for FastClientFiles. The
// run's own files beside them (the log, the history's database and its
// journal, the resolver's, the standard streams) are kept aside. Both front
// ends take their parallelism through here (update/Run.h does it for them).
#pragma once

#include <cstddef>
#include <string>

#include "protocol/UMyUDP.h"

namespace bootload::update {

inline constexpr std::size_t PacedClientFiles = 1;
// A fast client's lanes (protocol/FastWrite.h): its own socket among them;
// more only after losses, and a lane that cannot be opened makes it wait.
inline constexpr std::size_t FastClientFiles = FastWrite::RotationLanes;
inline constexpr std::size_t RunOwnFiles = 16;

struct ParallelBudget {
    int AtOnce = 1;    // controllers at once: as many as asked, or fewer (never under 1)
    std::string Note;  // when fewer than asked: why, in one line for the operator; empty otherwise
};

// The budget of a run of `controllers` asked to run `parallel` at once, with
// the clients' options, against the process's limit (raised as far as it
// goes) and the descriptors it holds now.
ParallelBudget FitParallel(int parallel, std::size_t controllers, const ClientOptions& client);

// The same with the limit and the count of open descriptors given.
ParallelBudget FitParallel(int parallel, std::size_t controllers, bool fast, std::size_t limit, std::size_t open);

}  // namespace bootload::update
