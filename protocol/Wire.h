// The facts of the wire between the tool and the controller's bootloader:
// command codes, the sizes of requests and answers, and the frame that wraps
// every message.
//
//   SOH | payload bytes, CRC lo, CRC hi (each 0x01/0x04/0x10 preceded by DLE) | EOT
//
// The client (TMyUDP through TFrameCodec), the simulated controller, the tests
// and the benchmarks all take these from here. Program packets carry Intel HEX
// records, whose make-up is firmware/HexRecord.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace bootload {

// Command codes: the first payload byte of a request and of its answer.
enum TCommand : std::uint8_t { CmdReadVer = 1, CmdErase = 2, CmdProgram = 3, CmdVerify = 4, CmdRunApp = 5 };

// Payload bytes an answer must have for the step that reads it: read version
// reads bytes 1 and 2 (major, minor), run reads byte 2 (accepted), verify
// reads bytes 1 and 2 (the controller's CRC) and 3 (status).
constexpr std::size_t ReadVerAnswerBytes = 3;
constexpr std::size_t RunAppAnswerBytes = 3;
constexpr std::size_t VerifyAnswerBytes = 4;

// Verify request: code, start (LE 32), size (LE 32), CRC (LE 16).
constexpr std::size_t VerifyRequestBytes = 11;
// Program packet: code, first-packet flag (0 for the packet that begins with
// the file's first line, 1 for the others), then whole records.
constexpr std::size_t ProgramHeaderBytes = 2;

// Frame control bytes.
constexpr std::uint8_t SOH = 0x01;  // first byte of a frame; on reception it restarts gathering
constexpr std::uint8_t EOT = 0x04;  // last byte of a frame
constexpr std::uint8_t DLE = 0x10;  // the byte after it is data, whatever its value

// True for the values that are escaped with DLE inside a frame.
constexpr bool IsControlByte(std::uint8_t b) noexcept { return b == SOH || b == EOT || b == DLE; }

// Longest payload a frame carries (a program packet); the CRC follows it.
constexpr std::size_t MaxPayloadBytes = 511;
constexpr std::size_t CrcBytes = 2;
// Longest frame: every payload and CRC byte escaped, plus SOH and EOT.
constexpr std::size_t MaxFrameBytes = 2 + 2 * (MaxPayloadBytes + CrcBytes);

// Appends the CRC of message[0..n-1] at message[n] and message[n + 1] (low
// byte first), escapes the n + 2 bytes into out and wraps them in SOH ... EOT;
// returns the frame's length. message must hold n + 2 bytes, out
// 2 + 2 * (n + 2).
std::size_t FrameMessage(std::uint8_t* message, std::size_t n, std::uint8_t* out) noexcept;

// The datagram that carries payload[0..n-1]: its CRC appended, framed.
// n must lie in 1..MaxPayloadBytes.
std::vector<std::uint8_t> EncodeFrame(const std::uint8_t* payload, std::size_t n);
inline std::vector<std::uint8_t> EncodeFrame(const std::vector<std::uint8_t>& payload) {
    return EncodeFrame(payload.data(), payload.size());
}

// Decodes the first valid frame of a datagram into buf (payload then CRC).
// True when one was found; len is then its decoded length. Bytes gathered
// before are left in buf; len is untouched when no frame was found. A frame
// that gathers more than capacity bytes cannot be accepted.
bool UnpackFrame(const std::uint8_t* data, std::size_t count, std::uint8_t* buf, std::size_t capacity,
                 std::int32_t& len);

// The payload (CRC removed) of the first valid frame of a datagram of up to
// MaxPayloadBytes, or nothing when the datagram holds none.
std::optional<std::vector<std::uint8_t>> DecodeFrame(const std::uint8_t* data, std::size_t count);
inline std::optional<std::vector<std::uint8_t>> DecodeFrame(const std::vector<std::uint8_t>& datagram) {
    return DecodeFrame(datagram.data(), datagram.size());
}

}  // namespace bootload
