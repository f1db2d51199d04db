/*
 * Turns what the operator gave into a list of distinct controllers, in two stages. GatherTargets
 * works on the text alone: it compares canonical forms and stops at the first entry it refuses.
 * CheckTargets then resolves each name and compares addresses, which finds the repeats that text
 * cannot show, and ResolveTargets reduces its answers to a single error. Read and lookup failures
 * come back as text, so a caller must look at Error before using Targets, which GatherTargets may
 * leave partly filled.
 */
#include "update/Targets.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/FileAccess.h"
#include "platform/IPv4Address.h"
#include "platform/LineReader.h"
#include "platform/Socket.h"
#include "protocol/AddressRange.h"
#include "update/Shown.h"

namespace bootload::update {

namespace {

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    // Text of blanks alone has no first character to keep; without this return, npos would reach
    // substr as a start position and make it throw.
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::string Lower(std::string s) {
    // tolower is undefined for negative values, which the bytes of non-ASCII text are wherever
    // char is signed, hence the cast to unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A socket error's text on one line.
std::string OneLine(std::string text) {
    for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;) text.replace(p, 2, " ");
    return text;
}

// Why text (a line of a hosts file) names no controller; empty when it does.
std::string NotAHost(const std::string& text) {
    if (CanonicalHost(text)) {
        // "127.0.0.1-5" has the shape of a host name, but is meant as a range.
        const ParsedRange range = ParseAddressRange(text);
        // A name that parses as no range is accepted, and so is a range that spans just one
        // address.
        if (!range.Span || range.Span->Count() == 1) return {};
    } else if (!ParseAddressRange(text).Span) {
        std::string why(1, '"');
        return why.append(Shown(text)).append("\" is not an IPv4 address or a host name");
    }
    // Two cases end here: text that passes as a host name but spans several addresses, and text
    // that is no host name but parses as a range.
    return "\"" + text + "\" is a range; a run takes one address a line, ranges belong to scan (bootload scan " + text +
           " --hosts-out FILE writes such a file)";
}

}  // namespace

std::optional<std::string> CanonicalHost(const std::string& text) {
    bool numeric = !text.empty();
    for (char c : text) numeric = numeric && (c == '.' || std::isdigit(static_cast<unsigned char>(c)));
    if (numeric) {
        const auto address = ParseIPv4(text);
        if (!address) return std::nullopt;
        return IPv4Text(*address);
    }
    if (!IsHostName(text)) return std::nullopt;
    return Lower(text);
}

TargetList GatherTargets(const std::vector<std::string>& ips, const std::string& hostsFile) {
    TargetList list;
    std::map<std::string, std::string> seen;  // canonical form -> where it was given
    for (const std::string& ip : ips) {
        if (HasControlCharacter(ip)) {
            list.Error = "--ip \"";
            list.Error.append(Shown(ip)).append("\": a control character is no part of an address or a host name");
            return list;
        }
        // These values are not checked, so text without a canonical form is keyed by its lower
        // case; two equal ones are then still found.
        const std::string key = CanonicalHost(ip).value_or(Lower(ip));
        if (const auto it = seen.find(key); it != seen.end()) {
            list.Error = "--ip " + ip + ": the same controller as " + it->second;
            return list;
        }
        seen.emplace(key, "--ip " + ip);
        list.Targets.push_back({.Given = ip, .Where = "--ip " + ip, .Address = {}});
    }
    if (hostsFile.empty()) return list;

    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenForReading(hostsFile), &std::fclose);
    if (!file) {
        list.Error = hostsFile + ": cannot be read";
        return list;
    }
    LineReader reader(file.get(), hostsFile);
    int lineNo = 0;
    try {
        for (std::string_view raw; reader.Next(raw);) {
            ++lineNo;
            // Copies at most 1025 characters, however long the line is. Text cut here never
            // becomes a target, because the length test below looks at raw and refuses the line.
            std::string line(raw.substr(0, MaxHostLineLength + 1));
            // A byte order mark, as Windows editors begin a UTF-8 file with.
            if (lineNo == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
            const std::string where = hostsFile + ": line " + std::to_string(lineNo);
            // The limit holds for the raw line, so a comment, blanks and a byte order mark count
            // towards it.
            if (raw.size() > MaxHostLineLength) {
                list.Error = where + ": longer than " + std::to_string(MaxHostLineLength) +
                             " characters; a line holds one address or host name";
                return list;
            }
            // Without a "#", find gives npos and substr keeps the whole line.
            const std::string text = Trim(line.substr(0, line.find('#')));
            if (text.empty()) continue;
            if (const std::string why = NotAHost(text); !why.empty()) {
                list.Error = where;
                list.Error += ": " + why;
                return list;
            }
            // NotAHost returns empty only for text that has a canonical form, so there is a value
            // to take.
            const std::string key = *CanonicalHost(text);
            if (const auto it = seen.find(key); it != seen.end()) {
                list.Error = where;
                list.Error += ": " + text + " repeats " + it->second;
                return list;
            }
            // Targets taken from ips count as well. The list may reach 65536; the next new line is
            // refused.
            if (list.Targets.size() >= MaxTargets) {
                list.Error = hostsFile + ": more than " + std::to_string(MaxTargets) +
                             " controllers; a run takes at most that many (split the file)";
                return list;
            }
            seen.emplace(key, "line " + std::to_string(lineNo));
            std::string named = where;
            named += ": ";
            named += text;
            list.Targets.push_back({.Given = text, .Where = std::move(named), .Address = {}});
        }
    } catch (const std::exception&) {
        list.Error = hostsFile + ": read error";
    }
    return list;
}

std::vector<std::string> Givens(const std::vector<Target>& targets) {
    std::vector<std::string> givens;
    givens.reserve(targets.size());
    for (const Target& t : targets) givens.push_back(t.Given);
    return givens;
}

std::vector<Target> TargetsOf(const std::vector<std::string>& hosts) {
    std::vector<Target> targets;
    targets.reserve(hosts.size());
    for (const std::string& host : hosts) targets.push_back({.Given = host, .Where = host, .Address = {}});
    return targets;
}

std::vector<std::string> CheckTargets(std::vector<Target>& targets) {
    // Runs parallel to targets: refused[i] belongs to targets[i], and an empty text means that the
    // target can be used.
    std::vector<std::string> refused(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        try {
            targets[i].Address = FormatIPv4(ResolveIPv4(targets[i].Given));
        } catch (const std::exception& e) {
            refused[i] = "the name does not resolve (" + OneLine(e.what()) + ")";
        }
    }
    std::map<std::string, const Target*> seen;  // address -> the first entry that reached it
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // A target that did not resolve is left out; otherwise two of them with empty addresses
        // would be reported as the same controller.
        if (!refused[i].empty()) continue;
        // emplace keeps the entry already there, so a third repeat also names the first target.
        // The stored pointers stay valid because targets is not resized here.
        const auto [it, fresh] = seen.emplace(targets[i].Address, &targets[i]);
        if (!fresh) refused[i] = "the same controller (" + targets[i].Address + ") as " + it->second->Where;
    }
    return refused;
}

TargetList ResolveTargets(std::vector<Target> targets) {
    TargetList list;
    const std::vector<std::string> refused = CheckTargets(targets);
    // A name that does not resolve (no address) is said before a repeat.
    const auto first = [&](bool unresolved) {
        // A repeat has an address and an unresolved name has none, so an empty Address tells the
        // two refusals apart.
        for (std::size_t i = 0; i < targets.size(); ++i)
            if (!refused[i].empty() && (!unresolved || targets[i].Address.empty())) return i;
        return targets.size();
    };
    // If target 1 is a repeat and target 2 does not resolve, first(true) gives 2 and that one is
    // reported; first(false) is asked only when every name resolved. The size of the list stands
    // for "none found".
    std::size_t bad = first(true);
    if (bad == targets.size()) bad = first(false);
    if (bad < targets.size()) {
        list.Error = targets[bad].Where + ": " + refused[bad];
        return list;
    }
    list.Targets = std::move(targets);
    return list;
}

}  // namespace bootload::update
