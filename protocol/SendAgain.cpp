/*
 * Repeats a send until it succeeds or fails for good, waiting through the caller's own pause
 * function.
 */
#include "protocol/SendAgain.h"

#include "platform/Socket.h"

namespace bootload {

void SendAgainWhenRefused(const std::function<void()>& send, const std::function<void(std::uint32_t ms)>& pause,
                          int attempts, std::uint32_t firstPauseMs) {
    for (int attempt = 1;; ++attempt) {
        try {
            send();
            return;
        } catch (const SocketError& e) {
            // No pause follows the last refusal; attempts below 1 still sends once.
            if (!e.Temporary() || attempt >= attempts) throw;
        }
        pause(RefusedPauseMs(firstPauseMs, attempt + 1));
    }
}

}  // namespace bootload
