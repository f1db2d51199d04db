// The client's send and receive buffers with the framing of protocol/Wire.h
// (protected by the CRC-16 of protocol/Crc16.h) on them. The client holds one
// codec so the framing can be exercised without any socket.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/Crc16.h"
#include "protocol/Wire.h"

namespace bootload {

class FrameCodec {
public:
    static constexpr std::size_t TxBuffSize = MaxPayloadBytes + CrcBytes;
    static constexpr std::size_t TxPacketSize = MaxFrameBytes;  // every byte escaped
    static constexpr std::size_t RxBuffSize = 101;

    std::array<std::uint8_t, TxPacketSize> TxPacket{};
    std::array<std::uint8_t, TxBuffSize> TXBuff{};
    std::array<std::uint8_t, RxBuffSize> RXBuff{};
    std::int32_t RXLen = 0;

    // Appends the CRC of TXBuff[0..n-1] at TXBuff[n], TXBuff[n+1], frames the
    // n + 2 bytes into TxPacket and returns a copy of exactly the frame: the
    // datagram. n must lie in 1..511.
    std::vector<std::uint8_t> Encode(int n);

    // Decodes one received datagram into RXBuff. True when a valid frame was
    // found; RXLen is then its decoded length (payload + 2). A frame that
    // gathers more bytes than RXBuff holds stops being stored and can no
    // longer be accepted; a later SOH in the same datagram starts afresh.
    bool UnpackRX(const std::uint8_t* data, std::size_t count);
};

}  // namespace bootload
