// The simulator's fault table and its random streams, in process: the option
// parser takes every row's option, and each fault of each controller draws
// from a stream of its own, so that a seed replays the same faults and
// nothing else (another fault, another controller, another seed) moves them.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sim/FaultInjector.h"
#include "sim/FaultTable.h"
#include "sim/RandomStream.h"
#include "sim/SimOptions.h"
#include "tests/sim/FaultSamples.h"

namespace bootload::sim {
namespace {

using testing::BadValue;
using testing::SampleArgs;

ParsedOptions Parse(std::vector<std::string> args) {
    args.insert(args.begin(), {"bootload-sim", "--bind", "127.0.0.2", "--controllers", "2"});
    std::vector<char*> argv;
    argv.reserve(args.size());
    for (auto& a : args) argv.push_back(a.data());
    return ParseSimOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(FaultTable, EveryRowIsAnOptionWhoseValueLandsInItsPlace) {
    std::set<std::string_view> options;
    for (const FaultRow& row : FaultTable) {
        SCOPED_TRACE(std::string(row.Option));
        EXPECT_TRUE(options.insert(row.Option).second) << "two rows with one option";
        EXPECT_EQ(row.Option.substr(0, 2), "--");
        EXPECT_FALSE(row.Does.empty());
        if (row.Kind == ValueKind::Chance) {
            EXPECT_FALSE(row.Tag.empty()) << "the log marks what a chance hit";
        }

        const ParsedOptions plain = Parse({});
        ASSERT_TRUE(plain.Options.has_value());
        EXPECT_FALSE(plain.Options->Faults.IsSet(row));

        const std::vector<std::string> args = SampleArgs(row);
        const ParsedOptions parsed = Parse(args);
        ASSERT_TRUE(parsed.Options.has_value());
        const FaultSettings& faults = parsed.Options->Faults;
        EXPECT_TRUE(faults.IsSet(row));
        EXPECT_EQ(faults.Shown(row), testing::Given(args));
        for (const FaultRow& other : FaultTable)
            if (other.Id != row.Id) {
                EXPECT_FALSE(faults.IsSet(other)) << other.Option << " set as well";
            }

        const ParsedOptions refused = Parse({std::string(row.Option), BadValue(row)});
        EXPECT_FALSE(refused.Options.has_value()) << BadValue(row) << " taken";
        EXPECT_EQ(refused.ExitCode, 2);
    }
}

TEST(FaultTable, AimedFaultsAreOffOnControllersTheAimLeavesOut) {
    // Every row set at once, aimed at the second controller of two.
    std::vector<std::string> args{"--fault-at", "127.0.0.3", "--die-at", "127.0.0.3"};
    for (const FaultRow& row : FaultTable) {
        const auto more = SampleArgs(row);
        args.insert(args.end(), more.begin(), more.end());
    }
    const ParsedOptions parsed = Parse(args);
    ASSERT_TRUE(parsed.Options.has_value());
    const SimOptions first = ForController(*parsed.Options, 0);
    const SimOptions second = ForController(*parsed.Options, 1);
    EXPECT_EQ(first.Index, 0);
    EXPECT_EQ(second.Index, 1);
    EXPECT_EQ(second.Seed, first.Seed) << "the index, not the seed, tells the controllers apart";
    for (const FaultRow& row : FaultTable) {
        SCOPED_TRACE(std::string(row.Option));
        EXPECT_TRUE(second.Faults.IsSet(row));
        EXPECT_EQ(first.Faults.IsSet(row), row.AimedBy == Aim::Every);
    }
    EXPECT_FALSE(first.Silent);
    EXPECT_TRUE(second.Silent && second.BadVerify && second.VerifyEcho);
}

// --- random streams -----------------------------------------------------------

TEST(RandomStreams, HaveTheSameDefinedSequenceInEveryBuild) {
    // SplitMix64's published sequence for the seed 1234567, and FNV-1a's
    // published values: a standard library or compiler of its own cannot move them.
    RandomStream stream(1234567);
    for (const std::uint64_t expected : {6457827717110365317ull, 3203168211198807973ull, 9817491932198370423ull,
                                         4593380528125082431ull, 16408922859458223821ull})
        EXPECT_EQ(stream.Next(), expected);
    EXPECT_EQ(Fnv1a64(""), 0xCBF29CE484222325ull);
    EXPECT_EQ(Fnv1a64("a"), 0xAF63DC4C8601EC8Cull);
    EXPECT_EQ(Fnv1a64("foobar"), 0x85944171F73967E8ull);
    RandomStream units(StreamSeed(1, 0, "--drop"));
    for (int i = 0; i < 10000; ++i) {
        const double u = units.Unit();
        ASSERT_TRUE(u >= 0.0 && u < 1.0) << u;
    }
}

FaultSettings Chances(std::initializer_list<std::pair<Fault, double>> set) {
    FaultSettings s;
    for (const auto& [f, chance] : set) s[f].Chance = chance;
    return s;
}

FaultSettings AllChances(double chance) {
    FaultSettings s;
    for (const FaultRow& row : FaultTable)
        if (row.Kind == ValueKind::Chance) s[row.Id].Chance = chance;
    return s;
}

// What fault f made of the first n requests: hit or not, and its draws.
std::vector<std::uint64_t> Decisions(const FaultSettings& settings, std::uint64_t seed, std::uint64_t controller,
                                     Fault f, int n = 200) {
    FaultInjector injector(settings, seed, controller);
    std::vector<std::uint64_t> out;
    for (int i = 0; i < n; ++i) {
        const FaultDecision d = injector.Next();
        out.push_back(d.Has(f) ? 1 : 0);
        for (int w = 0; w < Row(f).Words; ++w) out.push_back(d.Word(f, w));
    }
    return out;
}

TEST(RandomStreams, ASeedReplaysTheSameFaultsAndNothingElseMovesThem) {
    const FaultSettings all = AllChances(0.3);
    for (const FaultRow& row : FaultTable) {
        if (row.Kind != ValueKind::Chance) continue;
        SCOPED_TRACE(std::string(row.Option));
        const auto base = Decisions(all, 7, 3, row.Id);
        // (a) The same seed and controller: the same decisions.
        EXPECT_EQ(Decisions(all, 7, 3, row.Id), base);
        // (b) Another seed, or another controller, or the next controller
        // under the next seed (seed + k once made those equal): others.
        EXPECT_NE(Decisions(all, 8, 3, row.Id), base);
        EXPECT_NE(Decisions(all, 7, 4, row.Id), base);
        EXPECT_NE(Decisions(all, 6, 4, row.Id), base);
        // (c) The fault alone, with every other fault off: the same decisions.
        EXPECT_EQ(Decisions(Chances({{row.Id, 0.3}}), 7, 3, row.Id), base);
        // And they are the fault's own keyed stream's and no other's: a row
        // added to the table cannot move them. Its draws for each request:
        // the chance, then its words.
        RandomStream own(StreamSeed(7, 3, row.Option));
        std::vector<std::uint64_t> expected;
        for (int i = 0; i < 200; ++i) {
            expected.push_back(own.Unit() < 0.3 ? 1 : 0);
            for (int w = 0; w < row.Words; ++w) expected.push_back(own.Next());
        }
        EXPECT_EQ(expected, base);
    }
}

TEST(RandomStreams, AChanceOfZeroNeverHitsAndOneAlwaysDoes) {
    FaultInjector injector(Chances({{Fault::Drop, 1.0}, {Fault::Dup, 0.0}}), 1, 0);
    for (int i = 0; i < 1000; ++i) {
        const FaultDecision d = injector.Next();
        ASSERT_TRUE(d.Has(Fault::Drop));
        ASSERT_FALSE(d.Has(Fault::Dup) || d.Has(Fault::Corrupt));
    }
}

// Controller k's first request under --drop 0.01 --drop-answer 0.01: lost or not.
std::set<int> LostOnFirstAsk(std::uint64_t seed, int controllers) {
    const FaultSettings lossy = Chances({{Fault::Drop, 0.01}, {Fault::DropAnswer, 0.01}});
    std::set<int> lost;
    for (int k = 0; k < controllers; ++k) {
        const FaultDecision d = FaultInjector(lossy, seed, static_cast<std::uint64_t>(k)).Next();
        if (d.Has(Fault::Drop) || d.Has(Fault::DropAnswer)) lost.insert(k);
    }
    return lost;
}

TEST(RandomStreams, NearbySeedsLoseUnrelatedControllersOfAFleet) {
    // With seed + k per controller, seeds 1, 2 and 3 shared 998 of their 1,000
    // streams, one controller along: a scan with one ask found 982 in each.
    // Now the controllers each seed loses are its own, about 2 % of them.
    const std::set<int> lost[] = {LostOnFirstAsk(1, 1000), LostOnFirstAsk(2, 1000), LostOnFirstAsk(3, 1000)};
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE("seed " + std::to_string(s + 1));
        EXPECT_TRUE(lost[s].size() >= 5 && lost[s].size() <= 45) << lost[s].size();
        if (s == 0) continue;
        std::size_t same = 0;
        std::size_t shifted = 0;
        for (const int k : lost[s]) {
            same += lost[0].count(k);
            shifted += lost[0].count(k + s);
        }
        EXPECT_LT(same, lost[s].size() / 4);
        EXPECT_LT(shifted, lost[s].size() / 4);
    }
    // A fleet's controllers draw the same whatever the fleet's size.
    const std::set<int> small = LostOnFirstAsk(1, 500);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), lost[0].begin()));
}

TEST(RandomStreams, OldSeedsKeepTheirFaults) {
    // The first 32 decisions of --drop 0.5 for seed 1, controller 0: pinned,
    // so that a change to how streams are made, which would move every
    // recorded seed's faults, is seen here first.
    FaultInjector injector(Chances({{Fault::Drop, 0.5}}), 1, 0);
    std::string pattern;
    for (int i = 0; i < 32; ++i) pattern += injector.Next().Has(Fault::Drop) ? '1' : '0';
    EXPECT_EQ(pattern, "11000111010100111101111011101110");
}

}  // namespace
}  // namespace bootload::sim
