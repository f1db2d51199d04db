// End-to-end tests of bootload-sim: the real program, started as its own
// process on 127.0.0.50-69 with an ephemeral port, spoken to over UDP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "protocol/FlashImage.h"
#include "sim/FaultTable.h"
#include "tests/sim/FaultSamples.h"
#include "tests/sim/SimClient.h"
#include "tests/support/RunProgram.h"
#include "tools/process/SimProcess.h"

namespace bootload::testing {
namespace {

namespace fs = std::filesystem;

using ArgList = std::vector<std::string>;

// Port 0 lets the system pick a free port, so a test must read the real one from sim.Port(). The
// options in more follow the bind options in the order given.
ArgList On(const std::string& address, ArgList more = {}) {
    ArgList a{"--bind", address, "--port", "0"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// A scratch file for a flash dump, removed with its FILE.tmp afterwards.
class DumpFile {
public:
    // ProcessTag keeps test processes that run at once off each other's files. What an earlier
    // DumpFile of the same name left is removed first, so a file found later was written during
    // this test.
    explicit DumpFile(const std::string& name)
        : FPath(fs::temp_directory_path() / ("bootload-sim-" + ProcessTag() + "-" + name)) {
        Remove();
    }
    // A copy would share the path, and its destructor would remove the file under the original, so
    // pass a DumpFile by reference. Declare it before the SimProcess that writes it: locals are
    // destroyed in reverse order, so the file then goes last.
    ~DumpFile() { Remove(); }
    std::string Path() const { return FPath.string(); }
    bool TmpLeft() const { return fs::exists(FPath.string() + ".tmp"); }
    // A missing dump reads as no bytes instead of throwing; ExpectFlash then fails on the size.
    Bytes Read() const {
        std::error_code ec;
        const auto size = fs::file_size(FPath, ec);
        if (ec) return {};
        Bytes bytes(static_cast<std::size_t>(size));
        std::ifstream in(FPath, std::ios::binary);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }

private:
    // The error_code overloads keep a missing file from throwing, which matters because the
    // destructor calls this. The result is ignored on purpose.
    void Remove() const {
        std::error_code ec;
        fs::remove(FPath, ec);
        fs::remove(FPath.string() + ".tmp", ec);
    }
    fs::path FPath;
};

// The dump holds expected at offset and 0xFF everywhere else.
void ExpectFlash(const Bytes& dump, std::uint64_t offset, const Bytes& expected) {
    // Stops before the comparison below can run past the end of a short or missing dump. ASSERT
    // leaves only this function; the calling test goes on.
    ASSERT_EQ(dump.size(), FlashImageSize);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dump.begin() + static_cast<std::ptrdiff_t>(offset)));
    // The bytes outside expected are checked by counting. With Data8, which holds no 0xFF, the
    // dump must have FlashImageSize - 8 erased bytes; one stray write elsewhere leaves the sum one
    // short. Bytes of 0xFF inside expected are already among the erased ones, so written leaves
    // them out. An empty expected demands a wholly erased flash.
    const auto erased = std::count(dump.begin(), dump.end(), std::uint8_t{0xFF});
    const auto written = std::count_if(expected.begin(), expected.end(), [](std::uint8_t b) { return b != 0xFF; });
    EXPECT_EQ(static_cast<std::uint64_t>(erased + written), FlashImageSize);
}

// What a verify of four erased bytes must see. As program data it leaves an erased flash as it
// was.
const Bytes Ff4{0xFF, 0xFF, 0xFF, 0xFF};
const Bytes Data8{0x10, 0x01, 0x04, 0x22, 0x33, 0x44, 0x55, 0x66};  // control values included
// Verify requests name the same byte 0x80000000 higher: a record with offset 0x0100 behind this
// base lands at 0x9D000100 for a verify, and at offset 0x100 in the dump.
const Bytes BaseFlash = Record(4, 0, {0x1D, 0x00});                 // linear base 0x1D000000

// One simulator serves all cases in turn, and none of them programs, so the flash stays erased
// throughout. The datagrams go out through SendRaw because some are broken frames that Send could
// not produce.
TEST(SimAnswers, AnswersEachCommandAndIgnoresTheRest) {
    struct Case {
        const char* Name;
        Bytes Datagram;
        // nullopt means that the simulator must stay silent, which differs from an answer that
        // reports failure.
        std::optional<Bytes> Answer;
    };
    const Bytes ff16(16, 0xFF);
    // The flash ends before 0x9DA00000: 16 bytes from 0x9D9FFFF0 just fit and 17 do not. The
    // request at 0x9CFFFFFC reaches four bytes into the flash, yet a range that is only partly
    // inside is refused whole, with a CRC and status of zero.
    const Case cases[] = {
        {"read version", EncodeFrame({1}), Bytes{1, 1, 2}},
        {"erase", EncodeFrame({2}), Bytes{2}},
        {"run", EncodeFrame({5}), Bytes{5, 0, 1}},
        {"verify erased range, whatever CRC the tool sends", EncodeFrame(VerifyRequestPayload(0x9D000000, 16, 0x1234)),
         VerifyAnswerPayload(ff16)},
        {"verify the last bytes of the flash", EncodeFrame(VerifyRequestPayload(0x9D9FFFF0, 16)),
         VerifyAnswerPayload(ff16)},
        {"verify below the flash", EncodeFrame(VerifyRequestPayload(0x9CFFFFFC, 8)), Bytes{4, 0, 0, 0}},
        {"verify past the end", EncodeFrame(VerifyRequestPayload(0x9D9FFFF0, 17)), Bytes{4, 0, 0, 0}},
        {"verify request too short", EncodeFrame({4, 0, 0}), Bytes{4, 0, 0, 0}},
        {"unknown command", EncodeFrame({9}), std::nullopt},
        {"wrong CRC", {0x01, 0x02, 0x42, 0x21, 0x04}, std::nullopt},
        {"no end byte", {0x01, 0x02, 0x42, 0x20}, std::nullopt},
    };
    SimProcess sim(On("127.0.0.50"));
    SimClient client(sim);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        client.SendRaw(c.Datagram);
        // Silence can only be shown by waiting, here 300 ms. When an answer is due the window is
        // 0, so Collect returns at once without reading and leaves the datagram to Receive below.
        const auto got = client.Collect(c.Answer ? 0 : 300);
        if (!c.Answer) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        const auto d = client.Receive(3000);
        ASSERT_TRUE(d.has_value());
        // Both sides are optionals: an answer that arrives but does not decode is nullopt and
        // fails against the expected payload.
        EXPECT_EQ(DecodeFrame(*d), c.Answer);
    }
}

TEST(SimAnswers, VersionOptionSetsTheReportedVersion) {
    // A simulator without this option reports 1.2, as the other tests expect, so 3.7 cannot pass
    // by default.
    SimProcess sim(On("127.0.0.51", {"--bootloader-version", "3.7"}));
    SimClient client(sim);
    EXPECT_EQ(client.Ask({1}), (Bytes{1, 3, 7}));
}

TEST(SimProgram, PacketWritesFlashSeenByVerifyAndDump) {
    DumpFile dump("program.bin");
    SimProcess sim(On("127.0.0.52", {"--flash-dump", dump.Path()}));
    SimClient client(sim);
    // The answer only reports success. The verify and the dump below each check separately that
    // the bytes reached the flash.
    EXPECT_EQ(client.Ask(ProgramPayload(0, {BaseFlash, Record(0, 0x0100, Data8)})), (Bytes{3, 1}));
    EXPECT_EQ(client.Ask(VerifyRequestPayload(0x9D000100, 8)), VerifyAnswerPayload(Data8));
    // The dump is read only once the process has ended, so Stop must come before Read.
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(dump.TmpLeft());
    ExpectFlash(dump.Read(), 0x100, Data8);
}

TEST(SimProgram, FullSizePacketIsTakenWhole) {
    // 13 lines of 32 bytes behind the base record: a 490-byte payload, every
    // byte value among the data, so the frame is full of escapes too.
    SimProcess sim(On("127.0.0.61"));
    SimClient client(sim);
    // Built by hand to hold the exact size: 2 bytes of command and flag, 7 for the base record,
    // and 13 lines of 32 data bytes plus 5 of record framing each, so 2 + 7 + 13 * 37 = 490.
    Bytes packet{3, 0};
    packet.insert(packet.end(), BaseFlash.begin(), BaseFlash.end());
    Bytes all;
    for (int line = 0; line < 13; ++line) {
        Bytes data(32);
        for (int j = 0; j < 32; ++j) data[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(line * 32 + j);
        const Bytes r = Record(0, static_cast<std::uint16_t>(line * 32), data);
        packet.insert(packet.end(), r.begin(), r.end());
        all.insert(all.end(), data.begin(), data.end());
    }
    // Pins the sum above, so that a change to Record or to the line count cannot quietly turn this
    // into a test of a smaller packet.
    ASSERT_EQ(packet.size(), 490u);
    EXPECT_EQ(client.Ask(packet), (Bytes{3, 1}));
    EXPECT_EQ(client.Ask(VerifyRequestPayload(0x9D000000, static_cast<std::uint32_t>(all.size()))),
              VerifyAnswerPayload(all));
}

TEST(SimProgram, EraseClearsFlashAndTheSamePacketWritesAgain) {
    SimProcess sim(On("127.0.0.53"));
    SimClient client(sim);
    // The identical payload is sent twice below, flag included. Only the erase between the two
    // sends tells the second from a resend.
    const Bytes packet = ProgramPayload(0, {BaseFlash, Record(0, 0x0000, Data8)});
    const Bytes verify = VerifyRequestPayload(0x9D000000, 8);
    ASSERT_EQ(client.Ask(packet), (Bytes{3, 1}));
    EXPECT_EQ(client.Ask({2}), (Bytes{2}));
    EXPECT_EQ(client.Ask(verify), VerifyAnswerPayload(Bytes(8, 0xFF)));
    // The erase came in between: the same bytes are a new write, not a resend.
    ASSERT_EQ(client.Ask(packet), (Bytes{3, 1}));
    // The answer cannot show whether the packet was written, since a resend that is skipped gets
    // {3, 1} too. Only reading the flash back tells.
    EXPECT_EQ(client.Ask(verify), VerifyAnswerPayload(Data8));
}

TEST(SimProgram, RepeatedPacketIsAnsweredButNotAppliedAgain) {
    SimProcess sim(On("127.0.0.54"));
    SimClient client(sim);
    // Flag 0 here and 1 on the next packet, so the simulator takes the second as new and not as a
    // resend of the first.
    const Bytes first = ProgramPayload(0, {BaseFlash, Record(0, 0x0000, {0xAA, 0xAA, 0xAA, 0xAA})});
    // Its data goes to the base set by the packet before; its last record moves
    // the base, so applying it twice would write to 0x9D010004.
    const Bytes second = ProgramPayload(1, {Record(0, 0x0004, {0xBB, 0xBB, 0xBB, 0xBB}), Record(4, 0, {0x1D, 0x01})});
    EXPECT_EQ(client.Ask(first), (Bytes{3, 1}));
    EXPECT_EQ(client.Ask(second), (Bytes{3, 1}));
    // The resend gets the same success as the original, so a client that missed the first answer
    // can carry on.
    EXPECT_EQ(client.Ask(second), (Bytes{3, 1}));
    EXPECT_EQ(client.Ask(VerifyRequestPayload(0x9D000000, 8)),
              VerifyAnswerPayload({0xAA, 0xAA, 0xAA, 0xAA, 0xBB, 0xBB, 0xBB, 0xBB}));
    // Still erased, which proves that the resend was not applied: a second pass would have used
    // the moved base and put 0xBB here.
    EXPECT_EQ(client.Ask(VerifyRequestPayload(0x9D010004, 4)), VerifyAnswerPayload(Ff4));
}

TEST(SimProgram, RefusedRecordsGiveStatusZero) {
    Bytes badSum = Record(0, 0x0200, {1, 2});
    // The checksum is a record's last byte. Flipping one bit makes it wrong while length, address
    // and data stay valid.
    badSum.back() ^= 0x01;
    const Bytes probe = Record(0, 0x0300, {0x11, 0x22});
    struct Case {
        const char* Name;
        Bytes Packet;
        std::uint32_t ProbeAt;
        Bytes ProbeHolds;
    };
    // Status 0 does not mean that nothing was written. A bad checksum ends the packet, while data
    // outside the flash is skipped and later records still count. Base 0x1DA0 starts exactly at
    // the end of the flash; base 0x1D9F with offset 0xFFFE leaves two of four bytes inside. The
    // truncated record announces 0x10 data bytes and brings two. The case without a base also
    // needs the base set by the case before it to be gone.
    const Case cases[] = {
        {"bad checksum stops the packet", ProgramPayload(0, {BaseFlash, badSum, probe}), 0x9D000300, {0xFF, 0xFF}},
        {"data past the flash, later records still written",
         ProgramPayload(0, {Record(4, 0, {0x1D, 0xA0}), Record(0, 0, {1, 2}), BaseFlash, probe}),
         0x9D000300,
         {0x11, 0x22}},
        {"data below the flash (no base)",
         ProgramPayload(0, {Record(0, 0x0300, {0x11, 0x22})}),
         0x9D000300,
         {0xFF, 0xFF}},
        {"record straddling the end: the part inside is written",
         ProgramPayload(0, {Record(4, 0, {0x1D, 0x9F}), Record(0, 0xFFFE, {1, 2, 3, 4})}),
         0x9D9FFFFE,
         {1, 2}},
        {"truncated record, earlier ones written",
         ProgramPayload(0, {BaseFlash, probe, {0x10, 0x03, 0x10, 0x00, 1, 2}}),
         0x9D000300,
         {0x11, 0x22}},
    };
    SimProcess sim(On("127.0.0.55"));
    SimClient client(sim);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // All cases share one simulator. The erase removes what the case before wrote, since
        // several of them probe the same address.
        ASSERT_EQ(client.Ask({2}), (Bytes{2}));
        EXPECT_EQ(client.Ask(c.Packet), (Bytes{3, 0}));
        // The probe covers just as many bytes as the case lists, so ProbeHolds also sets the size
        // of the request.
        EXPECT_EQ(client.Ask(VerifyRequestPayload(c.ProbeAt, static_cast<std::uint32_t>(c.ProbeHolds.size()))),
                  VerifyAnswerPayload(c.ProbeHolds));
    }
}

TEST(SimFaults, FaultOptionsShapeTheAnswerAndTheFlash) {
    struct Case {
        ArgList Args;
        // Datagrams counts everything that arrives, Valid only what decodes as a frame. Written
        // tells whether the packet reached the flash, whatever became of its answer.
        std::size_t Datagrams;
        std::size_t Valid;
        bool Written;
    };
    // A chance of 1 hits every time, so no seed is needed. --drop loses the request before it has
    // any effect, while --drop-answer and --corrupt touch only the answer, after the flash was
    // written.
    const Case cases[] = {
        {{}, 1, 1, true},
        {{"--drop", "1"}, 0, 0, false},
        {{"--drop-answer", "1"}, 0, 0, true},
        {{"--dup", "1"}, 2, 2, true},
        {{"--corrupt", "1"}, 1, 0, true},
    };
    const Bytes packet = ProgramPayload(0, {BaseFlash, Record(0, 0x0040, Data8)});
    for (const auto& c : cases) {
        // The first case has no arguments, so Args[0] may be used only after the check for empty.
        SCOPED_TRACE(c.Args.empty() ? "no faults" : c.Args[0]);
        DumpFile dump("faults.bin");
        ArgList args = c.Args;
        args.insert(args.end(), {"--flash-dump", dump.Path()});
        SimProcess sim(On("127.0.0.56", args));
        SimClient client(sim);
        client.Send(packet);
        // Waits out the whole window instead of stopping at the first answer; otherwise a
        // duplicate would be missed and a lost answer could not be told from a slow one.
        const auto got = client.Collect(500);
        EXPECT_EQ(got.size(), c.Datagrams);
        std::size_t valid = 0;
        for (const auto& a : got)
            if (auto p = DecodeFrame(a.Datagram)) {
                EXPECT_EQ(*p, (Bytes{3, 1}));
                ++valid;
            }
        EXPECT_EQ(valid, c.Valid);
        ASSERT_EQ(sim.Stop(), 0);
        // For a dropped request the empty Bytes demands that the whole flash is still erased.
        ExpectFlash(dump.Read(), 0x40, c.Written ? Data8 : Bytes{});
    }
}

TEST(SimFaults, DelayOptionsHoldTheAnswerBack) {
    struct Case {
        ArgList Args;
        Bytes Request;
        Bytes Answer;
    };
    // The last case asks for 420 ms so that at least 400 remain even if the jitter takes its full
    // 20 ms off.
    const Case cases[] = {
        {{"--erase-delay", "400"}, {2}, {2}},
        {{"--verify-delay", "400"}, VerifyRequestPayload(0x9D000000, 4), VerifyAnswerPayload(Ff4)},
        {{"--delay", "1", "--delay-ms", "400"}, {1}, {1, 1, 2}},
        {{"--answer-delay", "400"}, {1}, {1, 1, 2}},
        {{"--answer-delay", "420", "--jitter", "20"}, {1}, {1, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args[0]);
        SimProcess sim(On("127.0.0.57", c.Args));
        SimClient client(sim);
        // Taken before the request goes out, so the measured time can only be longer than the
        // delay itself.
        const auto sent = Clock::now();
        EXPECT_EQ(client.Ask(c.Request), c.Answer);
        // The 5 ms below the nominal 400 allow for timer rounding. Apart from Ask's own timeout
        // there is no upper bound, so a busy machine does not fail the test.
        EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(395));
    }
}

TEST(SimFaults, ReplaySendsAnEarlierAnswerAgainLater) {
    SimProcess sim(On("127.0.0.58", {"--replay", "1"}));
    SimClient client(sim);
    // Nothing has been answered before the first request, so nothing to replay.
    ASSERT_EQ(client.Ask({1}), (Bytes{1, 1, 2}));
    // The second request is a different command, so that its own answer and the replayed version
    // answer can be told apart.
    const auto sent = Clock::now();
    client.Send({5});
    // Long enough for the held-back replay to arrive as well. Its own answer must come first, then
    // the older one, at least 95 ms after sending.
    const auto got = client.Collect(2600);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(DecodeFrame(got[0].Datagram), (Bytes{5, 0, 1}));
    EXPECT_EQ(DecodeFrame(got[1].Datagram), (Bytes{1, 1, 2}));
    EXPECT_GE(got[1].At - sent, std::chrono::milliseconds(95));
}

// Ten verify requests whose answers differ by their CRC; the number of
// answers each got is what the faults (--drop, --dup) made of it.
std::vector<int> AnswerCounts(SimClient& client) {
    std::map<std::uint16_t, int> answersByCrc;
    // All ten go out before any answer is read. The order of arrival therefore does not matter;
    // each answer is matched to its request by CRC.
    for (std::uint32_t size = 1; size <= 10; ++size) client.Send(VerifyRequestPayload(0x9D000000, size));
    // A verify answer is four bytes: the command, the CRC with its low byte first, and the status.
    // The shift binds tighter than the or, so bytes 0x34 0x12 give 0x1234.
    for (const auto& a : client.Collect(500))
        if (auto p = DecodeFrame(a.Datagram); p && p->size() == 4) ++answersByCrc[(*p)[1] | (*p)[2] << 8];
    std::vector<int> counts;
    for (std::uint32_t size = 1; size <= 10; ++size) {
        const Bytes erased(size, 0xFF);
        // The flash is erased, so the CRC for a size is that of as many 0xFF bytes. Indexing the
        // map yields 0 for a CRC that never arrived, which is how a dropped request is counted.
        counts.push_back(answersByCrc[CalcCRC(erased.data(), size)]);
    }
    return counts;
}

TEST(SimFaults, SameSeedReplaysTheSameFaults) {
    // Each call starts a new process, so the fault streams begin afresh and only the seed can make
    // two patterns differ.
    auto pattern = [](const std::string& seed) {
        SimProcess sim(On("127.0.0.59", {"--seed", seed, "--drop", "0.4", "--dup", "0.4"}));
        SimClient client(sim);
        return AnswerCounts(client);
    };
    const auto first = pattern("7");
    EXPECT_EQ(pattern("7"), first);
    EXPECT_NE(pattern("8"), first);
    // Guards against a hollow pass: without any faults the patterns would be all ones. With
    // independent draws a request is lost with chance 0.4, answered twice with 0.6 * 0.4 = 0.24
    // and once with 0.36, so ten requests under the fixed seed can show all three.
    for (int n : {0, 1, 2}) EXPECT_NE(std::count(first.begin(), first.end(), n), 0) << "no request answered " << n;
}

TEST(SimFaults, EachControllerOfAFleetDrawsItsOwnFaults) {
    if (UnderWine()) GTEST_SKIP() << "Wine sends from 127.0.0.1 whatever loopback address a socket asks for";
    // The patterns of each controller of a fleet from 127.0.0.64 under seed.
    auto patterns = [](const std::string& seed, int controllers, ArgList more = {}) {
        // The same chances as in the test of a single controller, so each pattern has zeros, ones
        // and twos to differ by.
        ArgList args{"--controllers", std::to_string(controllers), "--seed", seed, "--drop", "0.4", "--dup", "0.4"};
        args.insert(args.end(), more.begin(), more.end());
        SimProcess sim(On("127.0.0.64", args));
        std::vector<std::vector<int>> all;
        for (int k = 0; k < controllers; ++k) {
            // Controller k listens on the k-th address after the first, and all share one port.
            SimClient client("127.0.0." + std::to_string(64 + k), sim.Port());
            all.push_back(AnswerCounts(client));
        }
        return all;
    };
    const auto seven = patterns("7", 2);
    const auto eight = patterns("8", 2);
    EXPECT_NE(seven[0], seven[1]) << "two controllers of one fleet draw alike";
    EXPECT_NE(seven[0], eight[0]) << "the seed does not reach the first controller";
    EXPECT_NE(seven[1], eight[1]) << "the seed does not reach the second controller";
    // Catches streams seeded with seed + k, where 7 + 1 and 8 + 0 would be the same stream.
    EXPECT_NE(seven[1], eight[0]) << "the second controller under seed 7 replays the first under seed 8";
    // One controller more, and another fault on (answers 50 ms late): the
    // controllers' drops and duplicates stay those of the seed.
    const auto again = patterns("7", 3, {"--delay", "0.5", "--delay-ms", "50"});
    // The third controller is not compared; it is there to show that the fleet's size does not
    // move the first two. The added 50 ms stay well inside the 500 ms that AnswerCounts collects.
    EXPECT_EQ(again[0], seven[0]);
    EXPECT_EQ(again[1], seven[1]);
}

TEST(SimLifecycle, StopsCleanlyAndWritesTheDump) {
    struct Case {
        const char* Name;
        ArgList Args;
        std::optional<StopRequest> Stop;  // none: let --max-runtime end it
    };
    const Case cases[] = {
        {"SIGTERM", {}, StopRequest::Terminate},
        {"SIGINT", {}, StopRequest::Interrupt},
        {"max runtime", {"--max-runtime", "0.5"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        DumpFile dump("lifecycle.bin");
        ArgList args = c.Args;
        args.insert(args.end(), {"--flash-dump", dump.Path()});
        SimProcess sim(On("127.0.0.60", args));
        // Without a stop request the process ends by its own time limit, and the wait below covers
        // both ways.
        if (c.Stop) {
            ASSERT_TRUE(sim.Child().RequestStop(*c.Stop));
        }
        ASSERT_TRUE(sim.Child().WaitForExit(10000));
        // The process has already ended here, so Stop serves to fetch its exit status: a stop by
        // signal must count as a normal exit.
        EXPECT_EQ(sim.Stop(), 0);
        EXPECT_FALSE(dump.TmpLeft());
        // Nothing was programmed, so the dump must be full size and erased: it is written even
        // when the flash was never touched.
        ExpectFlash(dump.Read(), 0, {});
    }
}

TEST(SimLifecycle, DumpReplacesAFileFromAnEarlierRun) {
    DumpFile dump("replaced.bin");
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the simulator starts. If it were kept or appended to, the size check in ExpectFlash would
    // fail.
    std::ofstream(dump.Path(), std::ios::binary) << "an earlier run's flash";
    SimProcess sim(On("127.0.0.63", {"--max-runtime", "0.3", "--flash-dump", dump.Path()}));
    ASSERT_TRUE(sim.Child().WaitForExit(10000));
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(dump.TmpLeft());
    ExpectFlash(dump.Read(), 0, {});
}

// --- a fleet in one process -------------------------------------------------

TEST(SimFleet, EachControllerHasItsOwnAddressFlashAndDump) {
    if (UnderWine()) GTEST_SKIP() << "Wine sends from 127.0.0.1 whatever loopback address a socket asks for";
    // Gives the simulator the base name and is itself never written: a fleet adds each
    // controller's address to it.
    DumpFile dump("fleet.bin");
    // These paths equal dump.Path() plus the address, because the name comes last in a DumpFile's
    // path. They must follow the names the simulator builds.
    DumpFile dumps[] = {DumpFile("fleet.bin.127.0.0.70"), DumpFile("fleet.bin.127.0.0.71"),
                        DumpFile("fleet.bin.127.0.0.72")};
    SimProcess sim(On("127.0.0.70", {"--controllers", "3", "--flash-dump", dump.Path()}));
    EXPECT_EQ(sim.Address(), "127.0.0.70");
    // Three different contents, the last one empty: the third controller is never programmed and
    // must stay erased.
    const std::vector<Bytes> data{Data8, {0xA1, 0xA2, 0xA3, 0xA4}, {}};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        SimClient client("127.0.0." + std::to_string(70 + k), sim.Port());  // one port for all
        EXPECT_EQ(client.Ask({1}), (Bytes{1, 1, 2}));
        if (!data[k].empty()) {
            EXPECT_EQ(client.Ask(ProgramPayload(0, {BaseFlash, Record(0, 0x0010, data[k])})), (Bytes{3, 1}));
        }
    }
    // A second pass, after all the programming is done, so that a write that leaked into another
    // controller's flash would show.
    for (int k = 0; k < 3; ++k) {
        SimClient client("127.0.0." + std::to_string(70 + k), sim.Port());
        // Only the first four bytes are verified here, as that is the length of the shorter data.
        // The dumps below check the rest.
        const Bytes expected = data[k].empty() ? Bytes(4, 0xFF) : Bytes(data[k].begin(), data[k].begin() + 4);
        EXPECT_EQ(client.Ask(VerifyRequestPayload(0x9D000010, 4)), VerifyAnswerPayload(expected)) << k;
    }
    ASSERT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(fs::exists(dump.Path()));  // no dump under the plain name
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(dumps[k].TmpLeft());
        ExpectFlash(dumps[k].Read(), 0x10, data[k]);
    }
}

TEST(SimFleet, FaultsHitOnlyTheControllersTheyAreAimedAt) {
    if (UnderWine()) GTEST_SKIP() << "Wine sends from 127.0.0.1 whatever loopback address a socket asks for";
    // .73 takes the chance faults (every answer twice), .74 never answers, .75
    // answers every verify with a wrong CRC; .76 is a plain controller.
    SimProcess sim(On("127.0.0.73", {"--controllers", "4", "--dup", "1", "--fault-at", "127.0.0.73", "--silent",
                                     "127.0.0.74", "--bad-verify", "127.0.0.75"}));
    const Bytes verify = VerifyRequestPayload(0x9D000000, 4);
    struct Case {
        const char* Address;
        std::size_t VersionAnswers;
        bool VerifyRight;
    };
    // VerifyRight is not looked at for the silent controller, whose loop pass ends before that
    // check.
    const Case cases[] = {
        {"127.0.0.73", 2, true}, {"127.0.0.74", 0, false}, {"127.0.0.75", 1, false}, {"127.0.0.76", 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Address);
        SimClient client(c.Address, sim.Port());
        client.Send({1});
        // Send and Collect instead of Ask, which would stop at the first answer and miss the
        // duplicate.
        EXPECT_EQ(client.Collect(300).size(), c.VersionAnswers);
        if (c.VersionAnswers == 0) {
            client.Send(verify);
            EXPECT_TRUE(client.Collect(300).empty());
            continue;
        }
        const auto answer = client.Ask(verify);
        ASSERT_TRUE(answer.has_value());
        ASSERT_EQ(answer->size(), 4u);
        EXPECT_EQ((*answer)[3], 1);  // status 1 either way
        // Compares two booleans, so the plain controllers must give the right CRC and the aimed
        // one must not. The status alone would not reveal the fault.
        EXPECT_EQ(*answer == VerifyAnswerPayload(Ff4), c.VerifyRight);
        client.Collect(100);  // the duplicate, if any
    }
}

TEST(SimPowerCut, StopsDeadAfterItsProgramPacketsWithTheAnswersItHeldBack) {
    // Every answer held back 400 ms: the first packet's is still pending when
    // the second cuts the power.
    SimProcess sim(On("127.0.0.80", {"--die-after-packets", "2", "--delay", "1", "--delay-ms", "400"}));
    SimClient client(sim);
    // Also shows that such a request does not count towards the two packets: if it did, the power
    // would go at the first program packet.
    EXPECT_EQ(client.Ask({1}), (Bytes{1, 1, 2})) << "a version request is no program packet";
    client.Send(ProgramPayload(0, {BaseFlash, Record(0, 0x0000, Ff4)}));
    client.Send(ProgramPayload(1, {Record(0, 0x0004, Ff4)}));
    // Sent after the packet that cuts the power, so an answer to it would raise the count below to
    // two.
    client.Send({1});
    const auto got = client.Collect(1500);
    ASSERT_EQ(got.size(), 1u) << "only the last packet's answer goes out";
    EXPECT_EQ(DecodeFrame(got[0].Datagram), (Bytes{3, 1}));
    // The 600 ms exceed the 400 ms delay, so an answer that was merely held back would still be
    // caught.
    EXPECT_FALSE(client.Ask({1}, 600)) << "a controller without power answers nothing";
}

// Runs bootload-sim with args, returns its exit status and everything it printed.
std::pair<int, std::string> RunToEnd(const ArgList& args) {
    // Both streams are joined, so the checks do not depend on which of them a message goes to.
    const RunResult r = RunProgram("bootload-sim", args);
    return {r.Exit, r.Out + r.Err};
}

TEST(SimOptions, RefusesBadOptionsBeforeBinding) {
    struct Case {
        ArgList Args;
        const char* Says;
    };
    // Nothing is bound or sent here: the options are refused first.
    const Case cases[] = {
        {{"--bind", "192.168.0.5", "--port", "0"}, "loopback"},
        {{"--bind", "127.0.0.62", "--bootloader-version", "256.0"}, "MAJOR.MINOR"},
        {{"--bind", "127.0.0.62", "--drop", "1.5"}, "--drop"},
        {{"--bind", "127.0.0.62", "--jitter", "-1"}, "--jitter"},
        {{"--bind", "127.0.0.62", "--controllers", "2", "--silent", "127.0.0.64"}, "not one of the controllers"},
        {{"--bind", "127.0.0.62", "--bad-verify", "127.0.0.63"}, "not one of the controllers"},
        {{"--bind", "127.255.255.250", "--controllers", "10"}, "outside 127.0.0.0/8"},
        {{"--bind", "127.0.0.62", "--controllers", "2", "--die-at", "127.0.0.64"}, "not one of the controllers"},
        {{"--bind", "127.0.0.62", "--die-after-packets", "-1"}, "--die-after-packets"},
    };
    for (const auto& c : cases) {
        // Every case needs at least three arguments: the bind option, its address and the option
        // that follows.
        SCOPED_TRACE(c.Args[1] + " " + c.Args[2]);
        const auto [status, output] = RunToEnd(c.Args);
        EXPECT_EQ(status, 2);
        EXPECT_NE(output.find(c.Says), std::string::npos) << output;
        // No such line in the output shows that the refusal came before the socket was opened.
        EXPECT_EQ(output.find("listening on"), std::string::npos) << output;
    }
}

TEST(SimOptions, HelpAndLogShowEveryFaultOfTheTable) {
    // The help checks bind nothing, so they stand ahead of the fleet part and run on every
    // platform.
    const auto [helpStatus, help] = RunToEnd({"--help"});
    EXPECT_EQ(helpStatus, 0);
    for (const sim::FaultRow& row : sim::FaultTable) {
        SCOPED_TRACE(std::string(row.Option));
        EXPECT_NE(help.find(std::string(row.Option)), std::string::npos);
        EXPECT_NE(help.find(sim::HelpText(row)), std::string::npos);
    }
    EXPECT_NE(help.find("--fault-at ADDR"), std::string::npos);
    EXPECT_NE(help.find("aim " + sim::OptionsAimedBy(sim::Aim::FaultAt) + " at"), std::string::npos);
#ifdef _WIN32
    // Under Wine a second controller's socket on another loopback address at
    // the same port is refused as in use, so no fleet starts there.
    GTEST_SKIP() << "a fleet of simulated controllers does not bind under Wine";
#endif
    // Every fault set at once, on a fleet of two (an address fault names the
    // second), for a moment; the log lists each with what it does.
    ArgList args{"--bind",        "127.0.0.66", "--controllers", "2",          "--log",
                 "--max-runtime", "0.2",        "--seed",        "12345678901"};
    // The table drives both the arguments and the expected log, so a new row is covered here
    // without an edit, provided SampleArgs can supply a value for it.
    for (const sim::FaultRow& row : sim::FaultTable) {
        const auto more = SampleArgs(row, "127.0.0.67");
        args.insert(args.end(), more.begin(), more.end());
    }
    const RunResult run = RunProgram("bootload-sim", args);
    EXPECT_EQ(run.Exit, 0) << run.Err;
    // The seed is larger than 32 bits can hold (4294967295), so one cut short on the way would
    // show in the log.
    EXPECT_NE(run.Err.find("--seed 12345678901: "), std::string::npos) << run.Err;
    for (const sim::FaultRow& row : sim::FaultTable) {
        SCOPED_TRACE(std::string(row.Option));
        const std::string does = sim::HelpText(row);
        // Rebuilds the log line from the same sample arguments, as "fault", the option with its
        // value, a colon and the help text. Logged and documented wording therefore have to agree.
        std::string line = "fault " + Given(SampleArgs(row, "127.0.0.67"));
        line += ": ";
        line += does;
        EXPECT_NE(run.Err.find(line), std::string::npos) << run.Err;
    }
}

}  // namespace
}  // namespace bootload::testing
