// The frame codec and its CRC-16: checksum values, the encoding of TXBuff into
// a datagram and the decoding of received datagrams into RXBuff.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "protocol/FrameCodec.h"

using bootload::CalcCRC;
using bootload::CalcCRCFrom;
using bootload::FrameCodec;
using bootload::IsControlByte;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The CRC four bits at a time with the 16-entry table, two look-ups a byte: the
// reference that the faster table-driven CalcCRC must agree with.
std::uint16_t NibbleCrc(std::uint16_t r, const std::uint8_t* data, std::size_t count) {
    static constexpr std::uint16_t kNibble[16] = {0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
                                                  0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF};
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t b = data[k];
        r = static_cast<std::uint16_t>(kNibble[((r >> 12) ^ (b >> 4)) & 0x0F] ^ (r << 4));
        r = static_cast<std::uint16_t>(kNibble[((r >> 12) ^ b) & 0x0F] ^ (r << 4));
    }
    return r;
}

// Straightforward bit-at-a-time CRC-16/XMODEM, the reference for the nibble table.
std::uint16_t BitwiseCrc(std::uint16_t r, const Bytes& data) {
    for (std::uint8_t b : data) {
        r ^= static_cast<std::uint16_t>(b << 8);
        for (int k = 0; k < 8; ++k) r = static_cast<std::uint16_t>((r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1);
    }
    return r;
}

std::uint16_t Crc(const Bytes& b) { return CalcCRC(b.data(), static_cast<std::int64_t>(b.size())); }

Bytes RandomBytes(std::mt19937& rng, std::size_t n, bool manyControls = false) {
    Bytes b(n);
    for (auto& x : b) {
        const std::uint32_t v = rng();
        x = (manyControls && v % 4 == 0) ? static_cast<std::uint8_t>("\x01\x04\x10"[(v >> 8) % 3])
                                         : static_cast<std::uint8_t>(v >> 16);
    }
    return b;
}

// Frames a payload through a codec, as the client does before each send.
Bytes Encode(const Bytes& payload) {
    auto c = std::make_unique<FrameCodec>();
    std::copy(payload.begin(), payload.end(), c->TXBuff.begin());
    return c->Encode(static_cast<int>(payload.size()));
}

// Escapes already gathered bytes (payload and CRC) and wraps them in SOH ... EOT.
Bytes Frame(const Bytes& gathered) {
    Bytes f{bootload::SOH};
    for (std::uint8_t b : gathered) {
        if (IsControlByte(b)) f.push_back(bootload::DLE);
        f.push_back(b);
    }
    f.push_back(bootload::EOT);
    return f;
}

Bytes WithCrc(Bytes payload) {
    const std::uint16_t c = Crc(payload);
    payload.push_back(static_cast<std::uint8_t>(c & 0xFF));
    payload.push_back(static_cast<std::uint8_t>(c >> 8));
    return payload;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---------------------------------------------------------------- CRC-16

TEST(CalcCRC, KnownValues) {
    struct Case {
        Bytes data;
        std::uint16_t crc;
    };
    const Case cases[] = {
        {Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x31C3},
        {{0x01}, 0x1021},
        {{0x02}, 0x2042},
        {{0x05}, 0x50A5},
        {{0x04}, 0x4084},
        {{0x01, 0x01, 0x02}, 0x2443},
        {{}, 0x0000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Crc(c.data), c.crc) << "size " << c.data.size();
        EXPECT_EQ(BitwiseCrc(0, c.data), c.crc) << "reference, size " << c.data.size();
    }
    const std::uint8_t one = 1;
    EXPECT_EQ(CalcCRC(&one, 0), 0);
    EXPECT_EQ(CalcCRC(&one, -1), 0);
    EXPECT_EQ(CalcCRC(nullptr, 0), 0);
    EXPECT_EQ(CalcCRC(nullptr, INT64_MIN), 0);
}

TEST(CalcCRC, NibbleTableMatchesBitwiseReferenceOnRandomData) {
    std::mt19937 rng(20240601);
    for (int round = 0; round < 500; ++round) {
        const Bytes data = RandomBytes(rng, rng() % 3000, round % 2 == 0);
        const auto start = static_cast<std::uint16_t>(rng());
        ASSERT_EQ(NibbleCrc(0, data.data(), data.size()), BitwiseCrc(0, data)) << "round " << round;
        ASSERT_EQ(NibbleCrc(start, data.data(), data.size()), BitwiseCrc(start, data)) << "round " << round;
        ASSERT_EQ(Crc(data), BitwiseCrc(0, data)) << "round " << round;
        ASSERT_EQ(CalcCRCFrom(start, data.data(), static_cast<std::int64_t>(data.size())), BitwiseCrc(start, data))
            << "round " << round;
    }
}

// Every length up to a few blocks of eight, from every alignment, from any start value, and one long
// range: the same CRC as the nibble table.
TEST(CalcCRC, AgreesWithTheNibbleTable) {
    std::mt19937 rng(99);
    const Bytes buf = RandomBytes(rng, 200);
    for (std::size_t offset = 0; offset < 8; ++offset) {
        for (std::size_t n = 0; n <= 70; ++n) {
            const std::uint8_t* p = buf.data() + offset;
            const auto start = static_cast<std::uint16_t>(rng());
            ASSERT_EQ(CalcCRC(p, static_cast<std::int64_t>(n)), NibbleCrc(0, p, n)) << offset << " " << n;
            ASSERT_EQ(CalcCRCFrom(start, p, static_cast<std::int64_t>(n)), NibbleCrc(start, p, n))
                << offset << " " << n;
        }
    }
    const Bytes big = RandomBytes(rng, (1 << 20) + 5, true);
    EXPECT_EQ(CalcCRC(big.data(), static_cast<std::int64_t>(big.size())), NibbleCrc(0, big.data(), big.size()));
}

// Long ranges are folded 64 and 16 bytes at a time with a tail of up to 15 bytes: every length across
// those steps, from several alignments and start values, all-0xFF ranges (an erased image) included.
TEST(CalcCRC, LongRangesAgreeWithTheNibbleTable) {
    std::mt19937 rng(4711);
    const Bytes buf = RandomBytes(rng, 800);
    const Bytes erased(800, 0xFF);
    for (const Bytes* b : {&buf, &erased})
        for (std::size_t offset : {0u, 1u, 7u, 15u})
            for (std::size_t n = 100; n + offset <= b->size(); ++n) {
                const std::uint8_t* p = b->data() + offset;
                const auto start = static_cast<std::uint16_t>(rng());
                ASSERT_EQ(CalcCRC(p, static_cast<std::int64_t>(n)), NibbleCrc(0, p, n)) << offset << " " << n;
                ASSERT_EQ(CalcCRCFrom(start, p, static_cast<std::int64_t>(n)), NibbleCrc(start, p, n))
                    << offset << " " << n << " from " << start;
            }
}

TEST(CalcCRCFrom, ContinuesACrcOverJoinedRanges) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        const Bytes a = RandomBytes(rng, rng() % 200);
        const Bytes b = RandomBytes(rng, rng() % 200);
        const std::uint16_t chained = CalcCRCFrom(Crc(a), b.data(), static_cast<std::int64_t>(b.size()));
        ASSERT_EQ(chained, Crc(Cat(a, b))) << "round " << round;
    }
}

TEST(CalcCRCFrom, ZeroBytesGiveTheStartValueInSixteenBits) {
    const std::uint8_t x = 0x55;
    for (std::uint32_t s : {0u, 1u, 0x1021u, 0xFFFFu, 0x31C3u}) {
        EXPECT_EQ(CalcCRCFrom(s, &x, 0), s);
        EXPECT_EQ(CalcCRCFrom(s, &x, -5), s);
    }
    EXPECT_EQ(CalcCRCFrom(0x12345u, &x, 0), 0x2345);
    EXPECT_EQ(CalcCRCFrom(0xFFFF0000u, &x, 1), CalcCRC(&x, 1)) << "only the low 16 bits of start count";
}

// ---------------------------------------------------------------- encoding

TEST(Encode, KnownDatagrams) {
    struct Case {
        Bytes payload;
        Bytes datagram;
    };
    const Case cases[] = {
        {{0x01}, {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}},  // read version: command and CRC high byte escaped
        {{0x02}, {0x01, 0x02, 0x42, 0x20, 0x04}},              // erase
        {{0x05}, {0x01, 0x05, 0xA5, 0x50, 0x04}},              // run
        {{0x01, 0x01, 0x02}, {0x01, 0x10, 0x01, 0x10, 0x01, 0x02, 0x43, 0x24, 0x04}},
        {{0x04}, {0x01, 0x10, 0x04, 0x84, 0x40, 0x04}},
    };
    for (const Case& c : cases) EXPECT_EQ(Encode(c.payload), c.datagram);
}

TEST(Encode, LeavesTheCrcInTXBuffAndTheFrameInTxPacket) {
    FrameCodec c;
    c.TXBuff[0] = 0x01;
    c.TXBuff[1] = 0x01;
    c.TXBuff[2] = 0x02;
    const Bytes d = c.Encode(3);
    EXPECT_EQ(c.TXBuff[3], 0x43);
    EXPECT_EQ(c.TXBuff[4], 0x24);
    ASSERT_EQ(d.size(), 9u);
    EXPECT_TRUE(std::equal(d.begin(), d.end(), c.TxPacket.begin()));
}

TEST(Encode, RandomPayloadsAreEscapedAndCarryTheirCrc) {
    std::mt19937 rng(99);
    for (int round = 0; round < 400; ++round) {
        const std::size_t n = 1 + rng() % 511;
        const Bytes payload = RandomBytes(rng, n, round % 2 == 0);
        const Bytes d = Encode(payload);
        ASSERT_GE(d.size(), n + 4);
        EXPECT_EQ(d.front(), 0x01);
        EXPECT_EQ(d.back(), 0x04);
        Bytes inner;
        std::size_t escapes = 0;
        for (std::size_t k = 1; k + 1 < d.size(); ++k) {
            if (d[k] == 0x10) {
                ++escapes;
                ++k;
                ASSERT_LT(k + 1, d.size());
                ASSERT_TRUE(IsControlByte(d[k])) << "DLE escapes only control bytes";
            } else {
                ASSERT_FALSE(IsControlByte(d[k])) << "unescaped control byte at " << k;
            }
            inner.push_back(d[k]);
        }
        EXPECT_EQ(inner, WithCrc(payload));
        EXPECT_EQ(d.size(), 2 + (n + 2) + escapes);
    }
}

TEST(Encode, FullPayloadOfControlBytesFitsTxPacket) {
    // 511 payload bytes that all need a DLE. Each has a single bit set, so the payload has odd weight and,
    // as 0x1021 has the factor x + 1, so has its CRC: at most one CRC byte can need a DLE as well. The
    // longest frame is therefore 2 + 2 * 511 + 3 = 1027 bytes, inside TxPacket's 2 + 2 * 513.
    std::mt19937 rng(5);
    std::vector<Bytes> payloads = {Bytes(511, 0x10), Bytes(511, 0x01), Bytes(511, 0x04)};
    for (int found = 0, tries = 0; found < 2; ++tries) {
        ASSERT_LT(tries, 100000);
        Bytes p = RandomBytes(rng, 511);
        for (auto& b : p) b = static_cast<std::uint8_t>("\x01\x04\x10"[b % 3]);
        const std::uint16_t c = Crc(p);
        ASSERT_FALSE(IsControlByte(c & 0xFF) && IsControlByte(c >> 8));
        if (IsControlByte(c & 0xFF) || IsControlByte(c >> 8)) {
            payloads.push_back(p);
            ++found;
        }
    }
    for (const Bytes& p : payloads) {
        const Bytes crc = {static_cast<std::uint8_t>(Crc(p) & 0xFF), static_cast<std::uint8_t>(Crc(p) >> 8)};
        const std::size_t crcEscapes = IsControlByte(crc[0]) + IsControlByte(crc[1]);
        auto c = std::make_unique<FrameCodec>();
        std::copy(p.begin(), p.end(), c->TXBuff.begin());
        const Bytes d = c->Encode(511);
        EXPECT_EQ(d.size(), 2u + 2 * 511 + 2 + crcEscapes);
        EXPECT_LE(d.size(), FrameCodec::TxPacketSize);
        EXPECT_TRUE(std::equal(d.begin(), d.end(), c->TxPacket.begin()));
        for (std::size_t k = 1; k < 1 + 2 * 511; k += 2) {
            ASSERT_EQ(d[k], 0x10) << k;
            ASSERT_EQ(d[k + 1], p[(k - 1) / 2]) << k;
        }
        EXPECT_EQ(d.back(), 0x04);
    }
    EXPECT_EQ(payloads.size(), 5u);
}

TEST(Encode, RefusesPayloadLengthsOutsideTXBuff) {
    FrameCodec c;
    for (int n : {0, -1, 512, 513}) EXPECT_THROW(c.Encode(n), std::invalid_argument) << n;
    EXPECT_NO_THROW(c.Encode(1));
    EXPECT_NO_THROW(c.Encode(511));
}

// ---------------------------------------------------------------- decoding

constexpr std::int32_t kUnchanged = -1;
constexpr std::uint8_t kFill = 0xEE;  // RXBuff before each datagram
constexpr std::int32_t kOldLen = 77;  // RXLen before each datagram

struct DecodeCase {
    const char* what;
    Bytes datagram;
    bool result;
    std::int32_t rxLen;  // kUnchanged: RXLen keeps kOldLen
    Bytes rxPrefix;      // what RXBuff starts with afterwards
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, Datagram) {
    const DecodeCase& c = GetParam();
    FrameCodec codec;
    codec.RXBuff.fill(kFill);
    codec.RXLen = kOldLen;
    EXPECT_EQ(codec.UnpackRX(c.datagram.data(), c.datagram.size()), c.result);
    EXPECT_EQ(codec.RXLen, c.rxLen == kUnchanged ? kOldLen : c.rxLen);
    EXPECT_EQ(Bytes(codec.RXBuff.begin(), codec.RXBuff.begin() + static_cast<std::ptrdiff_t>(c.rxPrefix.size())),
              c.rxPrefix);
}

const DecodeCase kDecode[] = {
    {"read version answer, escaped bytes", {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}, true, 3, {0x01, 0x21, 0x10}},
    {"payload 01 01 02",
     {0x01, 0x10, 0x01, 0x10, 0x01, 0x02, 0x43, 0x24, 0x04},
     true,
     5,
     {0x01, 0x01, 0x02, 0x43, 0x24}},
    {"no SOH at all", {0x02, 0x42, 0x20, 0x04}, true, 3, {0x02, 0x42, 0x20}},
    {"no payload: matching CRC still refused", {0x01, 0x00, 0x00, 0x04}, false, kUnchanged, {0x00, 0x00, kFill}},
    {"bad CRC, then SOH restarts",
     {0x01, 0x02, 0x42, 0x21, 0x04, 0x01, 0x02, 0x42, 0x20, 0x04},
     true,
     3,
     {0x02, 0x42, 0x20, kFill}},
    {"a restart leaves the longer earlier bytes behind",
     {0x01, 0x02, 0x42, 0x21, 0x55, 0x04, 0x01, 0x02, 0x42, 0x20, 0x04},
     true,
     3,
     {0x02, 0x42, 0x20, 0x55}},
    {"two valid frames: only the first",
     {0x01, 0x02, 0x42, 0x20, 0x04, 0x01, 0x05, 0xA5, 0x50, 0x04},
     true,
     3,
     {0x02, 0x42, 0x20, kFill}},
    {"escaped EOT is data", {0x01, 0x10, 0x04, 0x84, 0x40, 0x04}, true, 3, {0x04, 0x84, 0x40}},
    {"escaped DLE is data", {0x01, 0x10, 0x10, 0x31, 0x12, 0x04}, true, 3, {0x10, 0x31, 0x12}},
    {"EOT with nothing gathered is ignored", {0x01, 0x04, 0x02, 0x42, 0x20, 0x04}, true, 3, {0x02, 0x42, 0x20}},
    {"EOT with one byte gathered is ignored, the byte stays",
     {0x01, 0x02, 0x04, 0x42, 0x20, 0x04},
     true,
     3,
     {0x02, 0x42, 0x20}},
    {"EOT with a wrong CRC does not restart", {0x02, 0x42, 0x04, 0x20, 0x04}, true, 3, {0x02, 0x42, 0x20}},
    {"bytes before SOH are dropped", {0xAA, 0xBB, 0x01, 0x02, 0x42, 0x20, 0x04}, true, 3, {0x02, 0x42, 0x20}},
    {"bytes before the first SOH count when there is none",
     {0xAA, 0x02, 0x42, 0x20, 0x04},
     false,
     kUnchanged,
     {0xAA, 0x02, 0x42, 0x20}},
    {"no EOT", {0x01, 0x02, 0x42, 0x20}, false, kUnchanged, {0x02, 0x42, 0x20, kFill}},
    {"EOT escaped by the last DLE", {0x01, 0x02, 0x42, 0x20, 0x10, 0x04}, false, kUnchanged, {0x02, 0x42, 0x20, 0x04}},
    {"empty datagram", {}, false, kUnchanged, {kFill}},
    {"EOT alone", {0x04}, false, kUnchanged, {kFill}},
    {"SOH alone", {0x01}, false, kUnchanged, {kFill}},
    {"garbage", {0x33, 0x44, 0x55, 0x04, 0x66}, false, kUnchanged, {0x33, 0x44, 0x55, 0x66}},
    {"verify answer", Frame(WithCrc({0x04, 0x34, 0x12, 0x01})), true, 6, WithCrc({0x04, 0x34, 0x12, 0x01})},
};

INSTANTIATE_TEST_SUITE_P(Cases, DecodeTest, ::testing::ValuesIn(kDecode),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) {
                             std::string n;
                             for (const char* p = info.param.what; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return std::to_string(info.index) + "_" + n;
                         });

TEST(UnpackRX, PendingEscapeDoesNotCarryOverToTheNextDatagram) {
    FrameCodec c;
    const Bytes first = {0x01, 0x02, 0x42, 0x10};
    const Bytes second = {0x01, 0x02, 0x42, 0x20, 0x04};  // a carried escape would store its SOH as data
    EXPECT_FALSE(c.UnpackRX(first.data(), first.size()));
    EXPECT_TRUE(c.UnpackRX(second.data(), second.size()));
    EXPECT_EQ(c.RXLen, 3);
}

TEST(UnpackRX, GatheredBytesDoNotCarryOverEither) {
    FrameCodec c;
    const Bytes first = {0x02, 0x42};
    const Bytes second = {0x20, 0x04};  // together they would form the frame 02 42 20
    EXPECT_FALSE(c.UnpackRX(first.data(), first.size()));
    EXPECT_FALSE(c.UnpackRX(second.data(), second.size()));
    EXPECT_EQ(c.RXLen, 0);
}

TEST(UnpackRX, FailedDatagramKeepsRXLenButOverwritesRXBuff) {
    FrameCodec c;
    const Bytes good = Frame(WithCrc({0x01, 0x02, 0x03}));
    ASSERT_TRUE(c.UnpackRX(good.data(), good.size()));
    ASSERT_EQ(c.RXLen, 5);
    const Bytes bad = {0x01, 0xAA, 0xBB, 0x00, 0x00};
    EXPECT_FALSE(c.UnpackRX(bad.data(), bad.size()));
    EXPECT_EQ(c.RXLen, 5);
    EXPECT_EQ(Bytes(c.RXBuff.begin(), c.RXBuff.begin() + 4), (Bytes{0xAA, 0xBB, 0x00, 0x00}));
}

TEST(UnpackRX, RoundTripOfRandomPayloads) {
    std::mt19937 rng(4242);
    auto rx = std::make_unique<FrameCodec>();
    for (int round = 0; round < 3000; ++round) {
        const std::size_t n = 1 + rng() % 99;
        const Bytes payload = RandomBytes(rng, n, round % 2 == 0);
        const Bytes d = Encode(payload);
        ASSERT_TRUE(rx->UnpackRX(d.data(), d.size())) << "round " << round;
        ASSERT_EQ(rx->RXLen, static_cast<std::int32_t>(n + 2));
        ASSERT_EQ(Bytes(rx->RXBuff.begin(), rx->RXBuff.begin() + static_cast<std::ptrdiff_t>(n + 2)), WithCrc(payload));
    }
}

// ---------------------------------------------------------------- frames longer than RXBuff

// A codec in a buffer with guard bytes after it; Check() tells whether anything outside RXBuff changed.
class GuardedCodec {
public:
    GuardedCodec() {
        std::memset(FRaw, 0xA5, sizeof FRaw);
        FCodec = new (FRaw) FrameCodec;
        FCodec->RXLen = kOldLen;
        std::memcpy(FBefore, FRaw, sizeof FRaw);
    }
    ~GuardedCodec() { FCodec->~FrameCodec(); }
    GuardedCodec(const GuardedCodec&) = delete;
    GuardedCodec& operator=(const GuardedCodec&) = delete;

    FrameCodec& operator*() { return *FCodec; }
    FrameCodec* operator->() { return FCodec; }

    // First changed byte outside RXBuff (and outside RXLen when it may change), or -1.
    long FirstChangeOutsideRXBuff(bool rxLenMayChange) const {
        const std::size_t rxFrom = offsetof(FrameCodec, RXBuff);
        const std::size_t rxTo = rxFrom + FrameCodec::RxBuffSize;
        const std::size_t lenFrom = offsetof(FrameCodec, RXLen);
        for (std::size_t k = 0; k < sizeof FRaw; ++k) {
            if (k >= rxFrom && k < rxTo) continue;
            if (rxLenMayChange && k >= lenFrom && k < lenFrom + sizeof(std::int32_t)) continue;
            if (FRaw[k] != FBefore[k]) return static_cast<long>(k);
        }
        return -1;
    }

private:
    static constexpr std::size_t kGuard = 256;
    alignas(FrameCodec) unsigned char FRaw[sizeof(FrameCodec) + kGuard];
    unsigned char FBefore[sizeof(FrameCodec) + kGuard];
    FrameCodec* FCodec;
};

TEST(UnpackRXOverflow, FrameOfExactlyRXBuffSizeIsAccepted) {
    std::mt19937 rng(11);
    const Bytes payload = RandomBytes(rng, 99, true);
    const Bytes d = Frame(WithCrc(payload));
    auto g = std::make_unique<GuardedCodec>();
    ASSERT_TRUE((*g)->UnpackRX(d.data(), d.size()));
    EXPECT_EQ((*g)->RXLen, 101);
    EXPECT_EQ(Bytes((*g)->RXBuff.begin(), (*g)->RXBuff.end()), WithCrc(payload));
    EXPECT_EQ(g->FirstChangeOutsideRXBuff(true), -1);
}

TEST(UnpackRXOverflow, ValidFramesLongerThanRXBuffAreRefused) {
    std::mt19937 rng(12);
    for (std::size_t n : {100u, 101u, 150u, 197u, 300u, 511u}) {
        for (bool controls : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "payload " << n << (controls ? " with control bytes" : ""));
            const Bytes d = Encode(RandomBytes(rng, n, controls));
            auto g = std::make_unique<GuardedCodec>();
            EXPECT_FALSE((*g)->UnpackRX(d.data(), d.size()));
            EXPECT_EQ((*g)->RXLen, kOldLen);
            EXPECT_EQ(g->FirstChangeOutsideRXBuff(false), -1);
        }
    }
}

TEST(UnpackRXOverflow, ValidFrameInTheFirst101BytesIsNotAcceptedOnceMoreFollow) {
    // The first 101 gathered bytes hold a valid frame (99 payload bytes and their CRC); one more byte
    // arrives before the EOT, so the frame overflowed and may not be accepted from what was stored.
    std::mt19937 rng(13);
    const Bytes gathered = Cat(WithCrc(RandomBytes(rng, 99)), {0x55});
    const Bytes d = Frame(gathered);
    auto g = std::make_unique<GuardedCodec>();
    EXPECT_FALSE((*g)->UnpackRX(d.data(), d.size()));
    EXPECT_EQ((*g)->RXLen, kOldLen);
    EXPECT_EQ(g->FirstChangeOutsideRXBuff(false), -1);
}

TEST(UnpackRXOverflow, LaterSOHStartsAfresh) {
    struct Case {
        const char* what;
        Bytes datagram;
        bool result;
    };
    const Bytes garbage(150, 0x55);
    const Bytes frame = {0x01, 0x02, 0x42, 0x20, 0x04};
    const Bytes frameNoSoh = {0x02, 0x42, 0x20, 0x04};
    const Case cases[] = {
        {"150 garbage bytes, then a frame after an SOH", Cat(garbage, frame), true},
        {"150 garbage bytes, then a frame without SOH", Cat(garbage, frameNoSoh), false},
        {"an overlong valid frame, then a short one", Cat(Encode(Bytes(120, 0x33)), frame), true},
        {"garbage with EOTs, then a frame", Cat(Cat(garbage, {0x04, 0x55, 0x04}), Cat(garbage, frame)), true},
        {"a frame, then 150 garbage bytes", Cat(frame, garbage), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto g = std::make_unique<GuardedCodec>();
        EXPECT_EQ((*g)->UnpackRX(c.datagram.data(), c.datagram.size()), c.result);
        EXPECT_EQ((*g)->RXLen, c.result ? 3 : kOldLen);
        if (c.result) {
            EXPECT_EQ(Bytes((*g)->RXBuff.begin(), (*g)->RXBuff.begin() + 3), (Bytes{0x02, 0x42, 0x20}));
        }
        EXPECT_EQ(g->FirstChangeOutsideRXBuff(true), -1);
    }
}

TEST(UnpackRXOverflow, RandomLongDatagramsNeverWriteOutsideRXBuff) {
    std::mt19937 rng(14);
    for (int round = 0; round < 2000; ++round) {
        const Bytes d = RandomBytes(rng, 100 + rng() % 1100, round % 3 == 0);
        auto g = std::make_unique<GuardedCodec>();
        const bool ok = (*g)->UnpackRX(d.data(), d.size());
        ASSERT_EQ(g->FirstChangeOutsideRXBuff(ok), -1) << "round " << round;
        if (ok) {
            const std::int32_t len = (*g)->RXLen;
            ASSERT_GE(len, 3);
            ASSERT_LE(len, 101);
            const std::uint16_t crc = CalcCRC((*g)->RXBuff.data(), len - 2);
            ASSERT_EQ((*g)->RXBuff[len - 2] | ((*g)->RXBuff[len - 1] << 8), crc);
        }
    }
}

// The same decoder with a buffer of another size, as a controller that takes whole program packets uses it.
TEST(UnpackFrame, CapacityBoundsTheAcceptedFrame) {
    std::mt19937 rng(15);
    for (std::size_t cap : {3u, 5u, 101u, 200u, 513u}) {
        for (std::size_t decoded : {cap - 1, cap, cap + 1, cap + 50}) {
            if (decoded < 3) continue;
            SCOPED_TRACE(::testing::Message() << "capacity " << cap << ", frame of " << decoded << " bytes");
            const Bytes gathered = WithCrc(RandomBytes(rng, decoded - 2, true));
            const Bytes d = Frame(gathered);
            Bytes buf(cap + 64, 0xC3);
            std::int32_t len = -7;
            const bool ok = bootload::UnpackFrame(d.data(), d.size(), buf.data(), cap, len);
            EXPECT_EQ(ok, decoded <= cap);
            EXPECT_EQ(len, ok ? static_cast<std::int32_t>(decoded) : -7);
            const std::size_t stored = std::min(decoded, cap);
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(stored)),
                      Bytes(gathered.begin(), gathered.begin() + static_cast<std::ptrdiff_t>(stored)));
            EXPECT_TRUE(std::all_of(buf.begin() + static_cast<std::ptrdiff_t>(cap), buf.end(), [](std::uint8_t b) {
                return b == 0xC3;
            })) << "write beyond the buffer";
        }
    }
}

TEST(UnpackFrame, FullProgramPacketRoundTrip) {
    std::mt19937 rng(16);
    for (int round = 0; round < 50; ++round) {
        const Bytes payload = RandomBytes(rng, 511, round % 2 == 0);
        const Bytes d = Encode(payload);
        Bytes buf(FrameCodec::TxBuffSize);
        std::int32_t len = 0;
        ASSERT_TRUE(bootload::UnpackFrame(d.data(), d.size(), buf.data(), buf.size(), len));
        EXPECT_EQ(len, 513);
        EXPECT_EQ(buf, WithCrc(payload));
    }
}

}  // namespace
