// A request the system refuses for the moment (its buffers are full:
// SocketError::Temporary) is sent again after a short pause, a few times,
// before the send fails: such a refusal means the datagram did not leave,
// and it passes within milliseconds. Any other error fails at once.
#pragma once

#include <cstdint>
#include <functional>

#include "protocol/Timing.h"

namespace bootload {

// Calls send; while it throws a SocketError that is Temporary, pauses (pause
// with the milliseconds: firstPauseMs, twice as long each further time) and
// calls it again, up to attempts calls in all. The last refusal, or any other
// error, is thrown as it came.
void SendAgainWhenRefused(const std::function<void()>& send, const std::function<void(std::uint32_t ms)>& pause,
                          int attempts = Timing.ClientSendAttempts,
                          std::uint32_t firstPauseMs = Timing.ClientResendPauseMs);

}  // namespace bootload
