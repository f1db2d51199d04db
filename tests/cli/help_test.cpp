// bootload help VERB and bootload VERB --help: every verb's help names its
// own operands, the program's options it uses and none it does not, its own
// exit codes and one example of it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace bootload::testing {
namespace {

// The match is a plain substring, case included, so an expectation may give just the start of a
// line, as "  2    a usage error, or an address" does.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each line of text, in order.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    // A newline at the very end adds no empty last line, while empty lines in between are kept:
    // "a\n\nb\n" gives "a", "" and "b". A last line without a newline is kept too, as end then
    // becomes text.size() and the next begin lies past it.
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// A name ends at the first character that is none of these, such as a blank, a comma, a digit or
// '='.
bool IsOptionChar(char c) { return (c >= 'a' && c <= 'z') || c == '-'; }

// The options a help lists, one a line, as bash completion reads them: a line
// that starts with blanks, then "-x, " or not, then "--name".
std::set<std::string> Options(const std::string& help) {
    std::set<std::string> options;
    for (const std::string& line : Lines(help)) {
        std::size_t k = line.find_first_not_of(' ');
        // Position 0 is text at the margin, such as the usage line or a heading; npos is an empty
        // or blank line. Neither lists an option.
        if (k == 0 || k == std::string::npos) continue;
        if (line.compare(k, 1, "-") == 0 && k + 3 < line.size() && line[k + 1] >= 'a' && line[k + 1] <= 'z' &&
            line[k + 2] == ',')
            k += 3;
        // Just the start of a line's text is looked at, so an option named in the middle of a
        // description does not count as listed. The length is tested before line[k + 2] is read.
        if (line.compare(k, 2, "--") != 0 || k + 2 >= line.size() || line[k + 2] < 'a' || line[k + 2] > 'z') continue;
        std::size_t end = k + 2;
        while (end < line.size() && IsOptionChar(line[end])) ++end;
        // With "  --local-port PORT", k is 2 and end stops at 14, on the blank, which gives the 12
        // characters "--local-port".
        options.insert(line.substr(k, end - k));
    }
    return options;
}

// The verbs of the program's help: "  name ..." lines.
std::vector<std::string> ListedVerbs(const std::string& listed) {
    std::vector<std::string> verbs;
    for (const std::string& line : Lines(listed)) {
        // The name must start right after two blanks. A description carried on further to the
        // right has a blank at line[2] and is passed over.
        if (line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] < 'a' || line[2] > 'z') continue;
        std::size_t end = 2;
        while (end < line.size() && line[end] >= 'a' && line[end] <= 'z') ++end;
        // A blank has to follow the name: "  info FILE" stops at 6 and gives the four characters
        // "info", but a name that ends its line is not taken.
        if (end < line.size() && line[end] == ' ') verbs.push_back(line.substr(2, end - 2));
    }
    return verbs;
}

struct HelpCase {
    const char* Verb;
    const char* Usage;                   // the usage line after "Usage: bootload "
    // Compared as a whole set, so an option too many in the help fails the case just as a missing
    // one does.
    std::set<std::string> Uses;          // every option its help lists, --help included
    std::vector<std::string> ExitCodes;  // lines of its exit status
    // Searched for in the whole text, so other words may stand here too: scan's "--failed" must
    // not even occur in a description, which Options would not notice.
    std::vector<std::string> NotSaid;    // another verb's exit codes
    const char* Example;
};
// GoogleTest finds this through the argument's namespace and prints the verb for a failed case
// instead of the struct's bytes. It must stay in the namespace of HelpCase.
void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.Verb; }

// Shared by the verbs that talk to controllers, except scan, which spells out its own set. It must
// stay above kCases, which copies it while being built: constants of one file are initialized from
// top to bottom.
const std::set<std::string> kDevice{"--help",       "--ip",       "--hosts", "--bind",   "--port",
                                    "--local-port", "--parallel", "--log",   "--failed", "--history",
                                    "--no-history", "--json",     "--fast"};
// Works on a copy, so kDevice stays the same for the cases after it.
std::set<std::string> DevicePlus(std::initializer_list<std::string> more) {
    std::set<std::string> options = kDevice;
    options.insert(more);
    return options;
}

// kStepOk and kUpdateOk differ in "the step" and "every step" alone, and neither contains the
// other, so a case can demand one and rule out the other.
const std::string kStepOk = "  0    the step succeeded on every controller\n";
const std::string kUpdateOk = "  0    every step succeeded on every controller\n";
// scan says "the socket could not be bound" for the same code 3, which is why its case lists this
// line among those not said.
const std::string kBind = "  3    a local port could not be bound\n";
const std::string kScanOk = "  0    at least one address answered\n";

class Help : public ::testing::TestWithParam<HelpCase> {};

TEST_P(Help, NamesTheVerbsOwnOptionsExitCodesAndAnExample) {
    const HelpCase& c = GetParam();
    const RunResult help = RunProgram("bootload", {"help", c.Verb});
    // Stops here on failure, since every check below reads this output.
    ASSERT_EQ(help.Exit, 0) << help.Err;
    EXPECT_EQ(help.Err, "");
    // Asked either way, the same text.
    const RunResult dashed = RunProgram("bootload", {c.Verb, "--help"});
    EXPECT_EQ(dashed.Exit, 0) << dashed.Err;
    EXPECT_EQ(dashed.Out, help.Out);

    const std::string& out = help.Out;
    EXPECT_TRUE(Contains(out, std::string("Usage: bootload ") + c.Usage + "\n")) << out;
    // Catches both an option the verb ignores but lists and one it takes but leaves out.
    EXPECT_EQ(Options(out), c.Uses) << out;
    EXPECT_TRUE(Contains(out, "\nExit status:\n")) << out;
    for (const std::string& line : c.ExitCodes) EXPECT_TRUE(Contains(out, line)) << line << "\n" << out;
    for (const std::string& line : c.NotSaid) EXPECT_FALSE(Contains(out, line)) << line << "\n" << out;
    EXPECT_TRUE(Contains(out, std::string("\nExample:\n  ") + c.Example + "\n")) << out;
    // Neither the program's exit status nor its list of verbs.
    EXPECT_FALSE(Contains(out, "Verbs: ")) << out;
    // The plural is no part of "Example:", so this and the check for the verb's single example can
    // hold together.
    EXPECT_FALSE(Contains(out, "Examples:")) << out;

    // Every option of a verb is one of the program's (bash completion offers
    // the program's and the verb's together).
    const RunResult program = RunProgram("bootload", {"--help"});
    const std::set<std::string> all = Options(program.Out);
    for (const std::string& option : c.Uses)
        if (option != "--since") {
            EXPECT_EQ(all.count(option), 1u) << option;
        }
}

// The order counts: the last test compares it with the order of the program's own list, so a new
// verb's case goes where the help lists the verb.
const std::vector<HelpCase> kCases{
    HelpCase{"info",
             "info [OPTIONS] FILE",
             {"--help", "--json"},
             {"  0    FILE was read", "  2    a usage error, or FILE cannot be read or is refused"},
             {kStepOk, kBind},
             "bootload --json info app.hex"},
    HelpCase{"version",
             "version [OPTIONS]",
             kDevice,
             {kStepOk, "  1    it failed on any controller", "  2    a usage error, or an address", kBind,
              "  130  stopped by Ctrl+C"},
             {kUpdateOk, "  2    a usage error, or FILE"},
             "bootload --ip 192.168.0.20 version"},
    HelpCase{"erase", "erase [OPTIONS]", kDevice, {kStepOk, kBind}, {kUpdateOk}, "bootload --ip 192.168.0.20 erase"},
    HelpCase{"run", "run [OPTIONS]", kDevice, {kStepOk, kBind}, {kUpdateOk}, "bootload --ip 192.168.0.20 run"},
    HelpCase{"write",
             "write [OPTIONS] FILE",
             DevicePlus({"--allow-no-eof"}),
             {kStepOk, "  2    a usage error, or FILE, an address", kBind},
             {kUpdateOk},
             "bootload --hosts plant.txt write app.hex"},
    HelpCase{"verify",
             "verify [OPTIONS] FILE",
             DevicePlus({"--allow-no-eof"}),
             {kStepOk, kBind},
             {kUpdateOk},
             "bootload --hosts plant.txt verify app.hex"},
    HelpCase{"check",
             "check [OPTIONS] FILE",
             DevicePlus({"--allow-no-eof"}),
             {"  0    every controller holds FILE (result current)", "  1    a controller does not hold FILE", kBind},
             {kStepOk, kUpdateOk},
             "bootload --hosts plant.txt check app.hex"},
    HelpCase{"update",
             "update [OPTIONS] FILE",
             DevicePlus({"--allow-no-eof", "--retries", "--skip-current"}),
             {kUpdateOk, kBind, "  130  stopped by Ctrl+C"},
             {kStepOk, kScanOk},
             "bootload --hosts plant.txt --retries 2 --skip-current update app.hex"},
    HelpCase{"scan",
             "scan [OPTIONS] [RANGE...]",
             {"--help", "--ip", "--hosts", "--bind", "--port", "--local-port", "--rate", "--tries", "--hosts-out",
              "--json", "--fast"},
             {kScanOk, "  1    none did", "  2    a bad range (named)", "  3    the socket could not be bound",
              "  130  stopped by Ctrl+C or SIGTERM: what answered so far is listed"},
             {kUpdateOk, kStepOk, kBind, "--failed"},
             "bootload scan 192.168.0.0/24 --hosts-out plant.txt"},
    HelpCase{"history",
             "history [OPTIONS] [HOST...]",
             {"--help", "--since", "--history", "--json"},
             {"  0    the history was listed", "  1    the history file cannot be read", "  2    a usage error"},
             {kStepOk, kBind, kScanOk},
             "bootload history 192.168.0.20 --since 2026-12-01"}};

// The verb becomes the end of the test's name, so it has to be unique and made of characters
// GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(Table, Help, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Verb); });

// Every verb the program's help lists has its case above, in its order.
TEST(HelpTable, CoversEveryVerbTheProgramLists) {
    const RunResult program = RunProgram("bootload", {"--help"});
    const std::size_t group = program.Out.find("\nVerbs:\n");
    ASSERT_NE(group, std::string::npos) << program.Out;
    // The 8 is the length of "\nVerbs:\n". The list runs to the next empty line; with none, the
    // count stays larger than what is left and substr takes all the rest.
    const std::string listed = program.Out.substr(group + 8, program.Out.find("\n\n", group + 8) - group - 8);
    const std::vector<std::string> verbs = ListedVerbs(listed);
    std::vector<std::string> cases;
    cases.reserve(kCases.size());
    for (const HelpCase& c : kCases) cases.emplace_back(c.Verb);
    // Comparing the vectors finds a missing case, one too many and a wrong order at once.
    EXPECT_EQ(verbs, cases);
}

}  // namespace
}  // namespace bootload::testing
