// The frame that carries every message to and from the bootloader, and the
// CRC-16/XMODEM that protects it.
//
//   SOH | payload bytes, CRC lo, CRC hi (each 0x01/0x04/0x10 preceded by DLE) | EOT
//
// The codec owns the send and receive buffers; the client holds one codec so
// the framing can be exercised without any socket.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/Crc16.h"

namespace bootload {

constexpr std::uint8_t SOH = 0x01;
constexpr std::uint8_t EOT = 0x04;
constexpr std::uint8_t DLE = 0x10;

// Decodes the first valid frame of a datagram into buf (payload then CRC).
// True when one was found; len is then its decoded length. Bytes gathered
// before are left in buf; len is untouched when no frame was found. A frame
// that gathers more than capacity bytes cannot be accepted.
bool UnpackFrame(const std::uint8_t* data, std::size_t count, std::uint8_t* buf, std::size_t capacity,
                 std::int32_t& len);

class TFrameCodec {
public:
    static constexpr std::size_t TxBuffSize = 513;                   // payload (<= 511) + CRC
    static constexpr std::size_t TxPacketSize = 2 + 2 * TxBuffSize;  // every byte escaped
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
