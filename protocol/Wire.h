// The facts of the wire between the tool and the controller's bootloader:
// command codes, each command's request and answer as a message with its
// encoding, and the frame that wraps every message.
//
//   SOH | payload bytes, CRC lo, CRC hi (each 0x01/0x04/0x10 preceded by DLE) | EOT
//
// The client (TMyUDP through FrameCodec), the simulated controller, the tests
// and the benchmarks all take these from here. Program packets carry Intel HEX
// records, whose make-up is firmware/HexRecord.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bootload {

// Command codes: the first payload byte of a request and of its answer.
enum CommandCode : std::uint8_t { CmdReadVer = 1, CmdErase = 2, CmdProgram = 3, CmdVerify = 4, CmdRunApp = 5 };

// True for the requests that change nothing on the controller, so that one
// arriving twice does no harm: reading the version and verifying. (A program
// packet arriving twice is harmless too, since the controller writes the same
// records again.) A second erase that came after the write had begun would
// wipe what was written, and a second run after the application started
// would read as a failure: those go out once.
constexpr bool OnlyAsks(CommandCode command) noexcept { return command == CmdReadVer || command == CmdVerify; }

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

// The command code of a payload: its first byte, in a request and in the
// answer that acknowledges it. payload must not be empty.
constexpr std::uint8_t CommandOf(std::span<const std::uint8_t> payload) noexcept { return payload[0]; }

// The messages. Each one encodes its payload (from the command code on, CRC
// and frame not included) into out, which must hold it (else
// std::length_error), and returns the payload's length; Decode reads a payload
// and gives nothing when it is shorter than the message or carries another
// command code. Bytes after the message are not read. Multi-byte values go
// least significant byte first.

// A message that is its command code alone: the requests to read the version,
// erase and run, and the answer to an erase.
template <CommandCode Code>
struct CodeOnly {
    static constexpr CommandCode Command = Code;
    static constexpr std::size_t Bytes = 1;
    std::size_t EncodeTo(std::span<std::uint8_t> out) const;
    static std::optional<CodeOnly> Decode(std::span<const std::uint8_t> payload);
    bool operator==(const CodeOnly&) const = default;
};
using ReadVerRequest = CodeOnly<CmdReadVer>;
using EraseRequest = CodeOnly<CmdErase>;
using EraseAnswer = CodeOnly<CmdErase>;
using RunAppRequest = CodeOnly<CmdRunApp>;

// Read version answer: code, major, minor.
struct ReadVerAnswer {
    static constexpr CommandCode Command = CmdReadVer;
    static constexpr std::size_t Bytes = 3;
    std::uint8_t Major = 0;
    std::uint8_t Minor = 0;
    // "MAJOR.MINOR" in decimal, as the version step shows it ("1.2", "10.0").
    std::string Text() const;
    std::size_t EncodeTo(std::span<std::uint8_t> out) const;
    static std::optional<ReadVerAnswer> Decode(std::span<const std::uint8_t> payload);
    bool operator==(const ReadVerAnswer&) const = default;
};

// Program packet: code, first-packet flag, then whole HEX records back to
// back, in the file's byte order. Records is a view of bytes held elsewhere;
// a packet decoded from a payload views that payload.
struct ProgramPacket {
    static constexpr CommandCode Command = CmdProgram;
    static constexpr std::size_t HeaderBytes = 2;  // code and flag
    static constexpr std::uint8_t FirstFlag = 0;   // the packet that begins with the file's first line
    static constexpr std::uint8_t NextFlag = 1;    // every other packet
    std::uint8_t Flag = FirstFlag;
    std::span<const std::uint8_t> Records;
    std::size_t Bytes() const noexcept { return HeaderBytes + Records.size(); }
    std::size_t EncodeTo(std::span<std::uint8_t> out) const;
    // Nothing when the payload has no flag byte.
    static std::optional<ProgramPacket> Decode(std::span<const std::uint8_t> payload);
};

// Program packet answer: code, status (1: every record taken).
struct ProgramAnswer {
    static constexpr CommandCode Command = CmdProgram;
    static constexpr std::size_t Bytes = 2;
    std::uint8_t Status = 1;
    std::size_t EncodeTo(std::span<std::uint8_t> out) const;
    static std::optional<ProgramAnswer> Decode(std::span<const std::uint8_t> payload);
    bool operator==(const ProgramAnswer&) const = default;
};

// Verify request: code, start (32 bits), size (32 bits), CRC-16 of the range.
struct VerifyRequest {
    static constexpr CommandCode Command = CmdVerify;
    static constexpr std::size_t Bytes = 11;
    std::uint32_t Start = 0;
    std::uint32_t Size = 0;
    std::uint16_t Crc = 0;
    std::size_t EncodeTo(std::span<std::uint8_t> out) const;
    static std::optional<VerifyRequest> Decode(std::span<const std::uint8_t> payload);
    bool operator==(const VerifyRequest&) const = default;
};

// Verify answer: code, the controller's CRC-16 of the range, status (1: the
// controller confirms the range).
struct VerifyAnswer {
    static constexpr CommandCode Command = CmdVerify;
    static constexpr std::size_t Bytes = 4;
    std::uint16_t Crc = 0;
    std::uint8_t Status = 0;
    std::size_t EncodeTo(std::span<std::uint8_t> out) const;
    static std::optional<VerifyAnswer> Decode(std::span<const std::uint8_t> payload);
    bool operator==(const VerifyAnswer&) const = default;
};

// Run answer: code, a byte nobody reads (sent as 0), status (not 0: the
// controller accepts).
struct RunAppAnswer {
    static constexpr CommandCode Command = CmdRunApp;
    static constexpr std::size_t Bytes = 3;
    std::uint8_t Status = 1;
    std::size_t EncodeTo(std::span<std::uint8_t> out) const;
    static std::optional<RunAppAnswer> Decode(std::span<const std::uint8_t> payload);
    bool operator==(const RunAppAnswer&) const = default;
};

// A message's payload as bytes of its own.
template <class MessageType>
std::vector<std::uint8_t> EncodePayload(const MessageType& message) {
    std::vector<std::uint8_t> payload(MaxPayloadBytes);
    payload.resize(message.EncodeTo(payload));
    return payload;
}

}  // namespace bootload
