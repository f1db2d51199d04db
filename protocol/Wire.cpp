/*
 * Turns messages into framed datagrams and back. Going out, a message's EncodeTo writes its
 * payload, and EncodeFrame copies that into a buffer with room for the CRC, which FrameMessage
 * appends before it escapes the bytes between SOH and EOT. Coming in, UnpackFrame undoes the
 * escapes and checks the CRC, DecodeFrame cuts the CRC off, and a message's Decode tests length
 * and command code before it reads a field. No state is kept between calls, so a frame has to lie
 * whole in one datagram.
 */
#include "protocol/Wire.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "protocol/Crc16.h"

namespace bootload {

namespace {

// out must hold n bytes.
std::span<std::uint8_t> Room(std::span<std::uint8_t> out, std::size_t n) {
    // Thrown before a byte is written, so a buffer that is too small is left as it was.
    if (out.size() < n) throw std::length_error("message does not fit its buffer");
    return out.first(n);
}

// The payload holds a whole message with the given command code.
bool Holds(std::span<const std::uint8_t> payload, CommandCode command, std::size_t bytes) noexcept {
    // The length goes first: CommandOf reads payload[0], which an empty payload does not have.
    return payload.size() >= bytes && CommandOf(payload) == command;
}

// value's low bytes, least significant first, into at[0..bytes-1].
void PutLE(std::uint8_t* at, std::uint32_t value, std::size_t bytes) noexcept {
    for (std::size_t i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetLE(const std::uint8_t* at, std::size_t bytes) noexcept {
    std::uint32_t value = 0;
    // From the highest byte down, so the lowest is shifted in last: bytes 34 12 give 0x12, then
    // 0x1234.
    for (std::size_t i = bytes; i-- > 0;) value = value << 8 | at[i];
    return value;
}

// True when none of the RunBytes bytes from p is a control byte, so that
// they can go as they are. A frame is mostly such runs: they move together.
#if defined(__SSE2__) || defined(_M_X64)
constexpr std::size_t RunBytes = 16;
bool PlainRun(const std::uint8_t* p) noexcept {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(SOH)), _mm_cmpeq_epi8(b, _mm_set1_epi8(EOT))),
                     _mm_cmpeq_epi8(b, _mm_set1_epi8(DLE)));
    // The mask has one bit for each byte that equals a control value; 0 means all 16 can be copied
    // unescaped.
    return _mm_movemask_epi8(control) == 0;
}
#else
constexpr std::size_t RunBytes = 8;
bool PlainRun(const std::uint8_t* p) noexcept {
    return std::none_of(p, p + RunBytes, [](std::uint8_t b) { return IsControlByte(b); });
}
#endif

}  // namespace

std::size_t FrameMessage(std::uint8_t* message, std::size_t n, std::uint8_t* out) noexcept {
    // Taken over the plain bytes, before any DLE goes in, so the receiver has to undo the escapes
    // before it checks.
    const std::uint16_t c = CalcCRC(message, static_cast<std::int64_t>(n));
    PutLE(message + n, c, CrcBytes);
    std::size_t k = 0;
    out[k++] = SOH;
    const std::size_t total = n + CrcBytes;
    for (std::size_t j = 0; j < total;) {
        // The count is tested first, since PlainRun reads RunBytes bytes whatever remains. When a
        // run holds a control byte, one byte goes out singly below and the test is made again from
        // the next.
        if (total - j >= RunBytes && PlainRun(message + j)) {
            std::memcpy(out + k, message + j, RunBytes);
            k += RunBytes;
            j += RunBytes;
            continue;
        }
        // A data byte 0x04 goes out as 10 04, CRC bytes included, so an unescaped EOT can only be
        // the frame's end.
        if (IsControlByte(message[j])) out[k++] = DLE;
        out[k++] = message[j++];
    }
    out[k++] = EOT;
    return k;
}

std::vector<std::uint8_t> EncodeFrame(const std::uint8_t* payload, std::size_t n) {
    if (n < 1 || n > MaxPayloadBytes) throw std::invalid_argument("payload length out of range");
    // FrameMessage writes the CRC behind the payload, and the caller's bytes are const, so the
    // payload moves to a buffer with two bytes to spare.
    std::array<std::uint8_t, MaxPayloadBytes + CrcBytes> message;
    std::copy_n(payload, n, message.begin());
    // Sized for every byte escaped, then cut to what was written: a payload of 1 byte gets 8 bytes
    // and uses 5 if nothing needs a DLE.
    std::vector<std::uint8_t> datagram(2 + 2 * (n + CrcBytes));
    datagram.resize(FrameMessage(message.data(), n, datagram.data()));
    return datagram;
}

bool UnpackFrame(const std::uint8_t* data, std::size_t count, std::uint8_t* buf, std::size_t capacity,
                 std::int32_t& len) {
    std::size_t i = 0;
    bool escape = false;
    // Set once a frame has gathered more bytes than buf holds: from then on
    // nothing is stored and no end byte can accept it, until an SOH restarts.
    bool overflow = false;
    for (std::size_t p = 0; p < count; ++p) {
        // A run is copied whole only when its first byte is not escaped data and both the datagram
        // and buf have RunBytes left. i never passes capacity, so the subtraction cannot wrap.
        if (!escape && count - p >= RunBytes && capacity - i >= RunBytes && !overflow && PlainRun(data + p)) {
            std::memcpy(buf + i, data + p, RunBytes);
            i += RunBytes;
            // The loop's own ++p makes the last step.
            p += RunBytes - 1;
            continue;
        }
        const std::uint8_t b = data[p];
        if (!escape) {
            if (b == SOH) {
                i = 0;
                overflow = false;
                continue;
            }
            if (b == DLE) {
                escape = true;
                continue;
            }
            if (b == EOT) {
                // With fewer than two bytes there is no CRC to compare, and buf[i - 2] would lie
                // before the buffer.
                if (overflow || i < 2) continue;
                const std::uint16_t got = static_cast<std::uint16_t>(buf[i - 2] | (buf[i - 1] << 8));
                // A wrong CRC does not end the search: a later SOH starts over, so a good frame
                // further on in the datagram is still found.
                if (got != CalcCRC(buf, static_cast<std::int64_t>(i) - 2)) continue;
                // Two bytes alone are a CRC without a payload. Refusing them means that an
                // accepted frame has at least a command code for CommandOf to read.
                if (i == 2) continue;
                len = static_cast<std::int32_t>(i);
                return true;
            }
        }
        // Reached by an ordinary byte or by the one behind a DLE, which is stored even if it is
        // 0x01, 0x04 or 0x10. The escape covers that byte alone.
        escape = false;
        if (i >= capacity) {
            overflow = true;
            continue;
        }
        buf[i++] = b;
    }
    return false;
}

std::optional<std::vector<std::uint8_t>> DecodeFrame(const std::uint8_t* data, std::size_t count) {
    std::array<std::uint8_t, MaxPayloadBytes + CrcBytes> buf;
    std::int32_t len = 0;
    if (!UnpackFrame(data, count, buf.data(), buf.size(), len)) return std::nullopt;
    return std::vector<std::uint8_t>(buf.begin(), buf.begin() + (len - static_cast<std::int32_t>(CrcBytes)));
}

// ---------------------------------------------------------------- messages

template <CommandCode Code>
std::size_t CodeOnly<Code>::EncodeTo(std::span<std::uint8_t> out) const {
    Room(out, Bytes)[0] = Command;
    return Bytes;
}

template <CommandCode Code>
std::optional<CodeOnly<Code>> CodeOnly<Code>::Decode(std::span<const std::uint8_t> payload) {
    if (!Holds(payload, Command, Bytes)) return std::nullopt;
    return CodeOnly{};
}

// The member templates are defined in this source, so other sources can link only to the codes
// instantiated here; a new message of this form needs its own line.
template struct CodeOnly<CmdReadVer>;
template struct CodeOnly<CmdErase>;
template struct CodeOnly<CmdRunApp>;

std::size_t ReadVerAnswer::EncodeTo(std::span<std::uint8_t> out) const {
    const auto p = Room(out, Bytes);
    p[0] = Command;
    p[1] = Major;
    p[2] = Minor;
    return Bytes;
}

std::string ReadVerAnswer::Text() const { return std::to_string(Major) + "." + std::to_string(Minor); }

std::optional<ReadVerAnswer> ReadVerAnswer::Decode(std::span<const std::uint8_t> payload) {
    if (!Holds(payload, Command, Bytes)) return std::nullopt;
    return ReadVerAnswer{payload[1], payload[2]};
}

std::size_t ProgramPacket::EncodeTo(std::span<std::uint8_t> out) const {
    const auto p = Room(out, Bytes());
    p[0] = Command;
    p[1] = Flag;
    std::copy(Records.begin(), Records.end(), p.begin() + HeaderBytes);
    return Bytes();
}

std::optional<ProgramPacket> ProgramPacket::Decode(std::span<const std::uint8_t> payload) {
    if (!Holds(payload, Command, HeaderBytes)) return std::nullopt;
    // A payload of just code and flag gives empty Records, not a refusal.
    return ProgramPacket{payload[1], payload.subspan(HeaderBytes)};
}

std::size_t ProgramAnswer::EncodeTo(std::span<std::uint8_t> out) const {
    const auto p = Room(out, Bytes);
    p[0] = Command;
    p[1] = Status;
    return Bytes;
}

std::optional<ProgramAnswer> ProgramAnswer::Decode(std::span<const std::uint8_t> payload) {
    if (!Holds(payload, Command, Bytes)) return std::nullopt;
    return ProgramAnswer{payload[1]};
}

std::size_t VerifyRequest::EncodeTo(std::span<std::uint8_t> out) const {
    const auto p = Room(out, Bytes);
    p[0] = Command;
    // The code is at 0, start at 1..4, size at 5..8 and CRC at 9..10, which makes the 11 of Bytes.
    // A start of 0x1000 is written as 00 10 00 00.
    PutLE(&p[1], Start, 4);
    PutLE(&p[5], Size, 4);
    PutLE(&p[9], Crc, 2);
    return Bytes;
}

std::optional<VerifyRequest> VerifyRequest::Decode(std::span<const std::uint8_t> payload) {
    if (!Holds(payload, Command, Bytes)) return std::nullopt;
    return VerifyRequest{GetLE(&payload[1], 4), GetLE(&payload[5], 4),
                         static_cast<std::uint16_t>(GetLE(&payload[9], 2))};
}

std::size_t VerifyAnswer::EncodeTo(std::span<std::uint8_t> out) const {
    const auto p = Room(out, Bytes);
    p[0] = Command;
    PutLE(&p[1], Crc, 2);
    p[3] = Status;
    return Bytes;
}

std::optional<VerifyAnswer> VerifyAnswer::Decode(std::span<const std::uint8_t> payload) {
    if (!Holds(payload, Command, Bytes)) return std::nullopt;
    return VerifyAnswer{static_cast<std::uint16_t>(GetLE(&payload[1], 2)), payload[3]};
}

std::size_t RunAppAnswer::EncodeTo(std::span<std::uint8_t> out) const {
    const auto p = Room(out, Bytes);
    p[0] = Command;
    // Written although unread; otherwise the datagram would carry whatever the buffer held there.
    p[1] = 0;
    p[2] = Status;
    return Bytes;
}

std::optional<RunAppAnswer> RunAppAnswer::Decode(std::span<const std::uint8_t> payload) {
    if (!Holds(payload, Command, Bytes)) return std::nullopt;
    return RunAppAnswer{payload[2]};
}

}  // namespace bootload
