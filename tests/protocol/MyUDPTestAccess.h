// The tests' seam into the client: its exchange state and internal steps,
// which front ends do not see. TMyUDP names this struct as a friend.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/UMyUDP.h"

namespace bootload {

struct TMyUDPTestAccess {
    explicit TMyUDPTestAccess(TMyUDP& client)
        : Client(client),
          TXBuff(client.TXBuff),
          RXBuff(client.RXBuff),
          RXLen(client.RXLen),
          LastCmd(client.LastCmd),
          hasAck(client.hasAck),
          TimeDelay(client.TimeDelay) {}

    bool SendCmd(std::int32_t n, bool resend = false) { return Client.SendCmd(n, resend); }
    bool WaitAck(std::int32_t limit) { return Client.WaitAck(limit); }
    // Hands a datagram to the client as its endpoint does with one from the
    // controller's address.
    void Deliver(const std::vector<std::uint8_t>& datagram) { Client.OnDatagram(datagram.data(), datagram.size()); }

    TMyUDP& Client;
    decltype(TMyUDP::TXBuff)& TXBuff;
    decltype(TMyUDP::RXBuff)& RXBuff;
    std::int32_t& RXLen;
    std::uint8_t& LastCmd;
    bool& hasAck;
    std::int32_t& TimeDelay;
};

}  // namespace bootload
