// The outputs of a run, in process: the time-stamped log lines, the summary
// table and the JSON events, each from events and results made up here.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/JsonEvents.h"
#include "cli/LogLine.h"
#include "cli/Summary.h"

namespace bootload::cli {
namespace {

// Time is not set here, so it keeps whatever a fresh Event holds. The tests that need it read it
// back from the same event, through TimeStamp or IsoTime, instead of expecting a fixed time.
Event AnEvent(Event::EventKind kind, const std::string& text = {}) {
    Event e;
    e.Kind = kind;
    e.Controller = "127.0.0.2";
    e.Text = text;
    return e;
}

// The reason is kept apart from the text. Whether it is shown depends on the output: a log line of
// its own if asked for, a "reason" key in JSON.
Event StepEnd(StepId step, bool ok, const std::string& text, const std::string& reason = {}) {
    Event e = AnEvent(Event::StepEnd, text);
    e.Step = step;
    e.Ok = ok;
    e.Reason = reason;
    return e;
}

// The step is Write for each progress event, which is why the JSON test can expect "write" on
// every line it reads back.
Event Progress(std::int32_t done, std::int32_t total) {
    Event e = AnEvent(Event::Progress);
    e.Step = StepId::Write;
    e.Done = done;
    e.Total = total;
    return e;
}

// --- log lines --------------------------------------------------------------

struct LineCase {
    // Becomes the last part of the test's name, so it must be unique within its table and hold
    // only letters, digits and underscores, as GoogleTest demands.
    const char* Name;
    Event Given;
    bool Prefix;
    // Asks for a failed step's reason as a second line. With false the reason is left out
    // altogether, as StepFailedReasonElsewhere expects.
    bool WithReason;
    // One entry for each call's expected line, in order; an empty list means that the event writes
    // nothing. An entry may itself hold a line feed and still gets a single head.
    std::vector<std::string> Texts;  // after the head (address, time stamp)
};

class LogLineCases : public ::testing::TestWithParam<LineCase> {};

TEST_P(LogLineCases, AreTheWindowsLinesWithTheirHead) {
    const LineCase& c = GetParam();
    // The head is built from the event's own time with the same TimeStamp function, so the result
    // does not depend on when the test runs. In return, the format of the stamp itself is not
    // checked here.
    const std::string head =
        (c.Prefix ? c.Given.Controller + " " : "") + TimeStamp(Clock::to_time_t(c.Given.Time)) + " ";
    std::vector<std::string> expected;
    // Each entry gets the whole head, so in StepFailedReasonFollows the line "no answer" carries
    // the address and the stamp just as the step's line does.
    for (const std::string& text : c.Texts) expected.push_back(head + text);
    // The last argument is false for the whole table; a case for the other setting would need a
    // field of its own in LineCase.
    EXPECT_EQ(LogLines(c.Given, c.Prefix, c.WithReason, false), expected);
}

// The cases work in contrasts: the same failed erase with and without its reason, and a "\r\n"
// inside a text that must come out as "\n". The three events that write no line have both switches
// on, so that neither switch can bring a line out of them.
INSTANTIATE_TEST_SUITE_P(
    Table, LogLineCases,
    ::testing::Values(
        LineCase{"OpenLine",
                 AnEvent(Event::Line, "打开地址 open IP:127.0.0.2"),
                 false,
                 false,
                 {"打开地址 open IP:127.0.0.2"}},
        LineCase{"Prefixed", AnEvent(Event::Line, "Try Again! 1-失败 fail"), true, false, {"Try Again! 1-失败 fail"}},
        LineCase{"StepOk",
                 StepEnd(StepId::Erase, true, "擦除 Erase-成功 Successful"),
                 false,
                 true,
                 {"擦除 Erase-成功 Successful"}},
        LineCase{"StepFailedReasonElsewhere",
                 StepEnd(StepId::Erase, false, "擦除 Erase-失败 fail", "no answer"),
                 false,
                 false,
                 {"擦除 Erase-失败 fail"}},
        LineCase{"StepFailedReasonFollows",
                 StepEnd(StepId::Erase, false, "擦除 Erase-失败 fail", "no answer"),
                 true,
                 true,
                 {"擦除 Erase-失败 fail", "no answer"}},
        LineCase{"SocketErrorLineFeeds",
                 AnEvent(Event::Line, "Socket Error # 11001\r\nHost not found.-失败 fail"),
                 false,
                 false,
                 {"Socket Error # 11001\nHost not found.-失败 fail"}},
        LineCase{"Retry",
                 AnEvent(Event::Retry, "retry 1 of 2: erase failed, starting again from the version step"),
                 false,
                 false,
                 {"retry 1 of 2: erase failed, starting again from the version step"}},
        LineCase{"ProgressWritesNoLine", Progress(5, 10), true, true, {}},
        LineCase{"BeginWritesNoLine", AnEvent(Event::Begin), true, true, {}},
        LineCase{"EndWritesNoLine", AnEvent(Event::End), true, true, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- the summary table --------------------------------------------------------

ControllerResult Result(const std::string& address, const std::string& version, bool ok, double seconds, int resent = 0,
                        std::optional<StepId> failed = std::nullopt, const std::string& reason = {}, int attempts = 1,
                        bool interrupted = false) {
    // Members not set below keep their defaults, and the JSON tests rely on that: they expect
    // "changed":false, and "unverified_lines":null unless the test sets the count itself.
    ControllerResult r;
    // 0 is for a controller whose update never began, such as after a failed bind or an early
    // interruption; both tables and JSON print the number as it is.
    r.Attempts = attempts;
    // Goes with ok = false, yet such a result counts as interrupted and not as failed: the last
    // table case expects "0 failed, 2 interrupted".
    r.Interrupted = interrupted;
    r.Address = address;
    r.Version = version;
    r.Ok = ok;
    r.Seconds = seconds;
    r.PacketsResent = resent;
    // Without a value the table shows "-" and the JSON null. That is so for a success, and also
    // for a failure that happened before any step.
    r.FailedStep = failed;
    r.Reason = reason;
    return r;
}

struct TableCase {
    const char* Name;
    std::vector<ControllerResult> Results;
    // The whole text, compared character by character, so a changed heading, column width or
    // closing line has to be changed in every case.
    std::string Table;
};

class SummaryCases : public ::testing::TestWithParam<TableCase> {};

TEST_P(SummaryCases, AlignTheColumnsAndCountTheFailures) {
    EXPECT_EQ(SummaryTable(GetParam().Results), GetParam().Table);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SummaryCases,
    ::testing::Values(
        TableCase{
            "OkAndSilent",
            {Result("127.0.0.2", "1.2", true, 4.1), Result("127.0.0.3", "", false, 2.0, 0, StepId::Version,
                                                           "no answer from 127.0.0.3:6234 after 1 sending (2.0 s)")},
            "address    version  result  seconds  attempts  resent  step     reason\n"
            "127.0.0.2  1.2      ok          4.1         1       0  -        -\n"
            "127.0.0.3  -        FAILED      2.0         1       0  version  no answer from 127.0.0.3:6234 after 1 "
            "sending (2.0 s)\n"
            "1 of 2 controllers succeeded, 1 failed\n"},
        TableCase{"LongNameWidensTheAddressAndResentCounts",
                  {Result("controller-12.plant", "2.10", true, 12.34, 17), Result("a", "1.0", true, 0.04)},
                  "address              version  result  seconds  attempts  resent  step     reason\n"
                  "controller-12.plant  2.10     ok         12.3         1      17  -        -\n"
                  "a                    1.0      ok          0.0         1       0  -        -\n"
                  "2 of 2 controllers succeeded, 0 failed\n"},
        TableCase{"ReasonOnOneLine",
                  {Result("plc", "", false, 0.01, 0, StepId::Version, "Socket Error # 11001\r\nHost not found.")},
                  "address  version  result  seconds  attempts  resent  step     reason\n"
                  "plc      -        FAILED      0.0         1       0  version  Socket Error # 11001 Host not found.\n"
                  "0 of 1 controllers succeeded, 1 failed\n"},
        TableCase{"BindFailedHasNoStep",
                  {Result("127.0.0.4", "", false, 0.0, 0, std::nullopt, "0.0.0.0:6234: in use", 0)},
                  "address    version  result  seconds  attempts  resent  step     reason\n"
                  "127.0.0.4  -        FAILED      0.0         0       0  -        0.0.0.0:6234: in use\n"
                  "0 of 1 controllers succeeded, 1 failed\n"},
        TableCase{"InterruptedWidensTheResult",
                  {Result("127.0.0.2", "1.2", false, 3.0, 2, StepId::Write, "interrupted during write", 2, true),
                   Result("127.0.0.3", "1.2", true, 4.0),
                   Result("127.0.0.4", "", false, 0.0, 0, std::nullopt, "interrupted before it began", 0, true)},
                  "address    version  result       seconds  attempts  resent  step     reason\n"
                  "127.0.0.2  1.2      interrupted      3.0         2       2  write    interrupted during write\n"
                  "127.0.0.3  1.2      ok               4.0         1       0  -        -\n"
                  "127.0.0.4  -        interrupted      0.0         0       0  -        interrupted before it began\n"
                  "1 of 3 controllers succeeded, 0 failed, 2 interrupted\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- JSON events ------------------------------------------------------------

// What a sink wrote, one object per line.
class JsonEventsTest : public ::testing::Test {
protected:
    // The sink writes to a temporary file that the C library removes once it is closed, so a test
    // leaves nothing behind.
    JsonEventsTest() : FOut(std::tmpfile(), &std::fclose), FSink(FOut.get()) {}

    // Reads from the start of the file, so it returns everything written so far and not just what
    // is new. The tests call it once, after their last event.
    std::vector<nlohmann::ordered_json> Lines() {
        // The stream was last written to, and C requires a flush or a repositioning before the
        // same stream is read.
        std::fflush(FOut.get());
        std::rewind(FOut.get());
        // ordered_json keeps the keys in the order they were written, where plain json would sort
        // them; the comparisons by dump() therefore check the order too.
        std::vector<nlohmann::ordered_json> lines;
        // fgets takes at most 4095 characters at a time. A longer event would arrive in pieces,
        // and parse would throw on the first.
        char buf[4096];
        while (std::fgets(buf, sizeof buf, FOut.get())) lines.push_back(nlohmann::ordered_json::parse(buf));
        return lines;
    }

    // Must stay declared before FSink: members are initialised in this order, and the sink is
    // given FOut.get(). On the way out the sink is destroyed first, while the file is still open.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> FOut;
    JsonEvents FSink;
};

TEST_F(JsonEventsTest, StepsCarryTheirTextAndOnlyAFailureItsReason) {
    const Event ok = StepEnd(StepId::Version, true, "版本 Version:1.2-成功 Successful");
    const Event failed = StepEnd(StepId::Verify, false, "校验 Verify:1-2-失败 fail", "controller's CRC differs");
    FSink.OnEvent(AnEvent(Event::Begin));
    FSink.OnEvent(AnEvent(Event::Line, "打开地址 open IP:127.0.0.2"));  // a log line only
    FSink.OnEvent(ok);
    FSink.OnEvent(failed);
    const auto lines = Lines();
    // ASSERT and not EXPECT, since the lines are indexed below. Four events went in; Begin and
    // Line give no object.
    ASSERT_EQ(lines.size(), 2u);
    // Comparing the whole object also shows that a successful step has no "reason" key at all, not
    // even a null one.
    EXPECT_EQ(lines[0].dump(), nlohmann::ordered_json({{"event", "step"},
                                                       {"controller", "127.0.0.2"},
                                                       {"time", IsoTime(ok.Time)},
                                                       {"step", "version"},
                                                       {"ok", true},
                                                       {"text", "版本 Version:1.2-成功 Successful"}})
                                   .dump());
    EXPECT_EQ(lines[1]["step"], "verify");
    EXPECT_EQ(lines[1]["ok"], false);
    EXPECT_EQ(lines[1]["reason"], "controller's CRC differs");
}

TEST_F(JsonEventsTest, ProgressGivesOneLinePerChangeOfThePercent) {
    struct Case {
        std::int32_t Done;
        std::int32_t Total;
        int Percent;  // -1: no line
    };
    // The order matters, as the sink remembers the last percent it wrote. Halves round up: 1 of
    // 200 is 0.5 and gives 1, then 2 of 200 is exactly 1 and gives no line; 199 of 200 is 99.5 and
    // gives 100, so 200 of 200 adds nothing. A total of 0 gives no line.
    const std::vector<Case> cases{{0, 200, 0},  {1, 200, 1},     {2, 200, -1},   {3, 200, 2}, {3, 200, -1},
                                  {4, 200, -1}, {199, 200, 100}, {200, 200, -1}, {5, 0, -1}};
    std::vector<int> expected;
    for (const Case& c : cases) {
        FSink.OnEvent(Progress(c.Done, c.Total));
        if (c.Percent >= 0) expected.push_back(c.Percent);
    }
    std::vector<int> got;
    for (const auto& line : Lines()) {
        EXPECT_EQ(line["event"], "progress");
        EXPECT_EQ(line["step"], "write");
        EXPECT_EQ(line["total"], 200);
        got.push_back(line["percent"].get<int>());
    }
    EXPECT_EQ(got, expected);
}

TEST_F(JsonEventsTest, ARetryAndTheSummaryCloseTheRun) {
    // Retries and attempts count differently: the first retry is the second attempt, and two
    // retries allow three attempts, hence 2 and 3 below beside "retry 1 of 2" in the text.
    Event retry = AnEvent(Event::Retry, "retry 1 of 2: erase failed, starting again from the version step");
    retry.Attempt = 2;
    retry.Attempts = 3;
    FSink.OnEvent(retry);
    // A run of a file with two lines in the boot flash counts them; one that read no file gives null.
    ControllerResult updated = Result("127.0.0.2", "1.2", true, 4.1234);
    updated.UnverifiedLines = 2;
    // Seconds are rounded to three decimals, 4.1234 to 4.123 and 2.0005 to 2.001. Neither result
    // is interrupted, so the expected summary has no "interrupted" key.
    FSink.OnFinish({updated, Result("127.0.0.3", "", false, 2.0005, 0, StepId::Version, "no answer")});
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["event"], "retry");
    EXPECT_EQ(lines[0]["attempt"], 2);
    EXPECT_EQ(lines[0]["attempts"], 3);
    EXPECT_EQ(lines[0]["text"], retry.Text);
    EXPECT_EQ(
        lines[1].dump(),
        R"({"event":"summary","controllers":[{"address":"127.0.0.2","version":"1.2","ok":true,"step":null,)"
        R"("reason":null,"seconds":4.123,"resent":0,"attempts":1,"result":"ok","changed":false,)"
        R"("unverified_lines":2},{"address":"127.0.0.3","version":null,)"
        R"("ok":false,"step":"version","reason":"no answer","seconds":2.001,"resent":0,"attempts":1,"result":"failed",)"
        R"("changed":false,"unverified_lines":null}]})");
}

// After Ctrl+C the summary says so first, and names where each controller stopped.
TEST_F(JsonEventsTest, AnInterruptedRunsSummarySaysSoFirst) {
    // The key "interrupted" is expected between "event" and "controllers", and the controller's
    // own "result" says it as well, while "ok" is just false. 1.5 seconds stays 1.5, without
    // padding zeros.
    FSink.OnFinish({Result("127.0.0.2", "1.2", false, 1.5, 3, StepId::Write, "interrupted during write", 2, true)});
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].dump(),
              R"({"event":"summary","interrupted":true,"controllers":[{"address":"127.0.0.2","version":"1.2",)"
              R"("ok":false,"step":"write","reason":"interrupted during write","seconds":1.5,"resent":3,)"
              R"("attempts":2,"result":"interrupted","changed":false,"unverified_lines":null}]})");
}

}  // namespace
}  // namespace bootload::cli
