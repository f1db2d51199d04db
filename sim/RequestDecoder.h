// Decoding of request datagrams with the tool's own frame rules. Requests are
// longer than the tool's answers (a program packet carries up to 511 payload
// bytes), so the controller gathers into a buffer of its own size.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace bootload::sim {

// Largest request the controller gathers: 511 payload bytes and the CRC.
constexpr std::size_t MaxRequestBytes = 513;

// The payload of the first valid frame in the datagram (CRC removed), or
// nothing when the datagram holds none.
std::optional<std::vector<std::uint8_t>> DecodeRequest(const std::uint8_t* data, std::size_t count);

}  // namespace bootload::sim
