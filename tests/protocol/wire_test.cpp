// The typed messages of the wire: each one's payload byte for byte, decoded
// back to the same message, and refused when it is too short or carries
// another command code.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "protocol/Wire.h"
#include "tests/support/Frames.h"

namespace bootload::testing {
namespace {

template <class MessageType>
bool Same(const MessageType& a, const MessageType& b) {
    return a == b;
}
bool Same(const ProgramPacket& a, const ProgramPacket& b) {
    return a.Flag == b.Flag && std::ranges::equal(a.Records, b.Records);
}

struct MessageCase {
    std::string Name;
    Bytes Payload;         // the message's bytes on the wire, from the command code on
    std::size_t Shortest;  // the shortest payload that holds the message
    bool Fixed;            // bytes after the message are not part of it
    std::function<Bytes()> Encode;
    // Encodes into a buffer of the given size (std::length_error when too small).
    std::function<std::size_t(std::size_t)> EncodeInto;
    // Decodes a payload: nothing, or whether it is the case's message.
    std::function<std::optional<bool>(const Bytes&)> DecodesToIt;
    // Decodes a payload and encodes the result again.
    std::function<std::optional<Bytes>(const Bytes&)> RoundTrip;
};
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.Name; }

template <class MessageType>
MessageCase Case(std::string name, const MessageType& message, Bytes payload, std::size_t shortest, bool fixed = true) {
    return MessageCase{
        std::move(name),
        std::move(payload),
        shortest,
        fixed,
        [message] { return EncodePayload(message); },
        [message](std::size_t room) {
            Bytes out(room);
            return message.EncodeTo(out);
        },
        [message](const Bytes& p) -> std::optional<bool> {
            const auto decoded = MessageType::Decode(p);
            if (!decoded) return std::nullopt;
            return Same(*decoded, message);
        },
        [](const Bytes& p) -> std::optional<Bytes> {
            const auto decoded = MessageType::Decode(p);
            if (!decoded) return std::nullopt;
            return EncodePayload(*decoded);
        },
    };
}

// Records a program packet carries: an extended linear address and 4 data bytes.
const Bytes kRecords = [] {
    Bytes r = Record(RecLinear, 0, {0x1D, 0x00});
    const Bytes data = Record(RecData, 0x0010, {0x01, 0x04, 0x10, 0xFF});
    r.insert(r.end(), data.begin(), data.end());
    return r;
}();

Bytes Cat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

class Message : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Message, EncodesToItsBytes) {
    const MessageCase& c = GetParam();
    EXPECT_EQ(c.Encode(), c.Payload);
    EXPECT_EQ(c.EncodeInto(c.Payload.size()), c.Payload.size());
    EXPECT_EQ(c.EncodeInto(MaxPayloadBytes), c.Payload.size());
}

TEST_P(Message, RefusesABufferTooSmall) {
    const MessageCase& c = GetParam();
    for (std::size_t room = 0; room < c.Payload.size(); ++room)
        EXPECT_THROW(c.EncodeInto(room), std::length_error) << "room for " << room << " bytes";
}

TEST_P(Message, DecodesBackToTheSameMessage) {
    const MessageCase& c = GetParam();
    EXPECT_EQ(c.DecodesToIt(c.Payload), std::optional<bool>(true));
    EXPECT_EQ(c.RoundTrip(c.Payload), std::optional<Bytes>(c.Payload));
}

TEST_P(Message, BytesAfterItAreReadOnlyByAProgramPacket) {
    const MessageCase& c = GetParam();
    const Bytes longer = Cat(c.Payload, {0xA5, 0x5A});
    if (c.Fixed) {
        // An answer may carry more than the step reads: the message is the same.
        EXPECT_EQ(c.DecodesToIt(longer), std::optional<bool>(true));
        EXPECT_EQ(c.RoundTrip(longer), std::optional<Bytes>(c.Payload));
    } else {
        // A program packet's records run to the payload's end.
        EXPECT_EQ(c.DecodesToIt(longer), std::optional<bool>(false));
        EXPECT_EQ(c.RoundTrip(longer), std::optional<Bytes>(longer));
    }
}

TEST_P(Message, ShortPayloadsDecodeToNothing) {
    const MessageCase& c = GetParam();
    for (std::size_t n = 0; n < c.Shortest; ++n) {
        const Bytes shorter(c.Payload.begin(), c.Payload.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(c.DecodesToIt(shorter), std::nullopt) << n << " bytes";
    }
    const Bytes shortest(c.Payload.begin(), c.Payload.begin() + static_cast<std::ptrdiff_t>(c.Shortest));
    EXPECT_NE(c.DecodesToIt(shortest), std::nullopt);
}

TEST_P(Message, AnotherCommandCodeDecodesToNothing) {
    const MessageCase& c = GetParam();
    for (const std::uint8_t code : {0, 1, 2, 3, 4, 5, 6, 0xFF}) {
        if (code == c.Payload[0]) continue;
        Bytes other = c.Payload;
        other[0] = code;
        EXPECT_EQ(c.DecodesToIt(other), std::nullopt) << "code " << int{code};
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Message,
    ::testing::Values(Case("ReadVerRequest", ReadVerRequest{}, {0x01}, 1),
                      Case("EraseRequest", EraseRequest{}, {0x02}, 1), Case("EraseAnswer", EraseAnswer{}, {0x02}, 1),
                      Case("RunAppRequest", RunAppRequest{}, {0x05}, 1),
                      Case("ReadVerAnswer", ReadVerAnswer{.Major = 1, .Minor = 2}, {0x01, 0x01, 0x02}, 3),
                      Case("ReadVerAnswer10_0", ReadVerAnswer{.Major = 10, .Minor = 0}, {0x01, 0x0A, 0x00}, 3),
                      Case("ProgramPacketFirst", ProgramPacket{.Flag = ProgramPacket::FirstFlag, .Records = kRecords},
                           Cat({0x03, 0x00}, kRecords), 2, false),
                      Case("ProgramPacketNextWithoutRecords",
                           ProgramPacket{.Flag = ProgramPacket::NextFlag, .Records = {}}, {0x03, 0x01}, 2, false),
                      Case("ProgramAnswer", ProgramAnswer{.Status = 1}, {0x03, 0x01}, 2),
                      Case("ProgramAnswerRefused", ProgramAnswer{.Status = 0}, {0x03, 0x00}, 2),
                      // Start, size and CRC least significant byte first.
                      Case("VerifyRequest", VerifyRequest{.Start = 0x9D000000, .Size = 16, .Crc = 0x1234},
                           {0x04, 0x00, 0x00, 0x00, 0x9D, 0x10, 0x00, 0x00, 0x00, 0x34, 0x12}, 11),
                      Case("VerifyRequestEveryByte",
                           VerifyRequest{.Start = 0x9D9FFFF0, .Size = 0x01020304, .Crc = 0xFFFE},
                           {0x04, 0xF0, 0xFF, 0x9F, 0x9D, 0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF}, 11),
                      Case("VerifyAnswer", VerifyAnswer{.Crc = 0x5879, .Status = 1}, {0x04, 0x79, 0x58, 0x01}, 4),
                      Case("VerifyAnswerRefused", VerifyAnswer{.Crc = 0, .Status = 0}, {0x04, 0x00, 0x00, 0x00}, 4),
                      Case("RunAppAnswer", RunAppAnswer{.Status = 1}, {0x05, 0x00, 0x01}, 3),
                      Case("RunAppAnswerRefused", RunAppAnswer{.Status = 0}, {0x05, 0x00, 0x00}, 3)),
    [](const auto& info) { return info.param.Name; });

// The answers as a step reads them off the wire: a frame decoded, then the message.
TEST(MessageFromFrame, AnswersTooShortForTheStepDecodeToNothing) {
    // The code alone (as a controller may answer anything): no version, no
    // verify answer, no run status can be read from it.
    for (const std::uint8_t code : {CmdReadVer, CmdVerify, CmdRunApp}) {
        const auto payload = DecodeFrame(EncodeFrame({code}));
        ASSERT_TRUE(payload);
        EXPECT_FALSE(ReadVerAnswer::Decode(*payload)) << int{code};
        EXPECT_FALSE(VerifyAnswer::Decode(*payload)) << int{code};
        EXPECT_FALSE(RunAppAnswer::Decode(*payload)) << int{code};
    }
    // A verify answer without its status byte.
    EXPECT_FALSE(VerifyAnswer::Decode(*DecodeFrame(EncodeFrame({CmdVerify, 0x79, 0x58}))));
    // A whole one.
    const auto verify = VerifyAnswer::Decode(*DecodeFrame(EncodeFrame({CmdVerify, 0x79, 0x58, 1})));
    ASSERT_TRUE(verify);
    EXPECT_EQ(verify->Crc, 0x5879);
    EXPECT_EQ(verify->Status, 1);
}

TEST(MessageFromFrame, ProgramPacketViewsTheRecordsOfItsPayload) {
    const Bytes payload = Cat({CmdProgram, ProgramPacket::NextFlag}, kRecords);
    const auto packet = ProgramPacket::Decode(payload);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->Flag, ProgramPacket::NextFlag);
    EXPECT_EQ(packet->Records.data(), payload.data() + ProgramPacket::HeaderBytes);
    EXPECT_EQ(Bytes(packet->Records.begin(), packet->Records.end()), kRecords);
    EXPECT_EQ(packet->Bytes(), payload.size());
}

}  // namespace
}  // namespace bootload::testing
