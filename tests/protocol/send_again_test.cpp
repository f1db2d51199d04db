// A client's send that the system refuses for the moment is made again after
// growing pauses, a few times, then fails with the system's error; any other
// error fails at once. The refusals are made up in place of the socket's send
// (the system's buffers do not fill on demand).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Socket.h"
#include "protocol/SendAgain.h"
#include "protocol/Timing.h"

namespace bootload::testing {
namespace {

#ifdef _WIN32
constexpr int NoBuffers = WSAENOBUFS, WouldBlock = WSAEWOULDBLOCK, Denied = WSAEACCES;
#else
constexpr int NoBuffers = ENOBUFS, WouldBlock = EAGAIN, Denied = EACCES;
#endif

// The pauses before each sending again, as Timing says: the first, then doubled.
std::vector<std::uint32_t> Pauses(std::size_t count) {
    std::vector<std::uint32_t> pauses;
    for (std::uint32_t ms = Timing.ClientResendPauseMs; pauses.size() < count; ms *= 2) pauses.push_back(ms);
    return pauses;
}

TEST(SendAgainTest, ARefusalForTheMomentIsSentAgainAfterGrowingPausesThenFailsWithTheError) {
    const auto attempts = static_cast<std::size_t>(Timing.ClientSendAttempts);
    ASSERT_GE(attempts, 3u);
    struct Case {
        const char* name;
        std::vector<int> errors;    // the error of each sending, until the list runs out (0: none)
        std::optional<int> thrown;  // the error that comes out, if any
        std::size_t sendings;
    };
    const std::vector<Case> cases{
        {"sent at once", {}, std::nullopt, 1},
        {"refused twice, then sent", {NoBuffers, WouldBlock}, std::nullopt, 3},
        {"refused to the last attempt", std::vector<int>(attempts, NoBuffers), NoBuffers, attempts},
        {"refused for good: at once", {Denied}, Denied, 1},
        {"refused for the moment, then for good", {WouldBlock, Denied}, Denied, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t sendings = 0;
        std::vector<std::uint32_t> pauses;
        const auto send = [&] {
            const std::size_t k = sendings++;
            if (k < c.errors.size()) throw SocketError(c.errors[k], "refused");
        };
        std::optional<int> thrown;
        try {
            SendAgainWhenRefused(send, [&](std::uint32_t ms) { pauses.push_back(ms); });
        } catch (const SocketError& e) {
            thrown = e.Code();
            EXPECT_EQ(std::string(e.what()), "Socket Error # " + std::to_string(e.Code()) + "\r\nrefused");
        }
        EXPECT_EQ(thrown, c.thrown);
        EXPECT_EQ(sendings, c.sendings);
        EXPECT_EQ(pauses, Pauses(c.sendings - 1));
    }
    // An error of another kind goes through as it came, without a pause.
    std::size_t calls = 0;
    const auto unresolved = [&] {
        ++calls;
        throw std::runtime_error("Host not found.");
    };
    EXPECT_THROW(SendAgainWhenRefused(unresolved, [](std::uint32_t) { FAIL() << "paused"; }), std::runtime_error);
    EXPECT_EQ(calls, 1u);
}

}  // namespace
}  // namespace bootload::testing
