/*
 * Gathers a run's controllers from single addresses and a hosts file, and stops at the first
 * error. Both sources share one map keyed by canonical form, so a repeat is found across them as
 * well as within each. Hosts and Where grow in step, so one index serves both. After an error the
 * list still holds the entries gathered before it, so Error has to be tested first.
 */
#include "update/HostList.h"

#include <cctype>
#include <fstream>
#include <map>
#include <utility>

#include "protocol/AddressRange.h"

namespace bootload::update {

namespace {

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    // The last search cannot fail, since a character to keep was found above. Trimming "\r"
    // matters because the hosts file is opened in binary and may have CRLF line ends.
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::optional<std::string> CanonicalHost(const std::string& text) {
    bool numeric = !text.empty();
    // Text of digits and dots alone is judged only as an address: if ParseIPv4 refuses it, it is
    // not tried as a host name.
    for (char c : text) numeric = numeric && (c == '.' || std::isdigit(static_cast<unsigned char>(c)));
    if (numeric) {
        const auto address = ParseIPv4(text);
        if (!address) return std::nullopt;
        return IPv4Text(*address);
    }
    if (!IsHostName(text)) return std::nullopt;
    return Lower(text);
}

THostList GatherHosts(const std::vector<std::string>& ips, const std::string& hostsFile) {
    THostList list;
    std::map<std::string, std::string> seen;  // canonical form -> where it was given
    for (const std::string& ip : ips) {
        // An --ip that is neither an address nor a name is still accepted; its lower-case text is
        // the key, so giving it twice is still caught.
        const std::string key = CanonicalHost(ip).value_or(Lower(ip));
        if (const auto it = seen.find(key); it != seen.end()) {
            list.Error = "--ip " + ip + ": the same controller as " + it->second;
            return list;
        }
        seen.emplace(key, "--ip " + ip);
        list.Hosts.push_back(ip);
        list.Where.push_back("--ip " + ip);
    }
    if (hostsFile.empty()) return list;

    std::ifstream in(hostsFile, std::ios::binary);
    if (!in) {
        list.Error = hostsFile + ": cannot be read";
        return list;
    }
    int lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        // A byte order mark, as Windows editors begin a UTF-8 file with.
        if (lineNo == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        const std::string where = hostsFile + ": line " + std::to_string(lineNo);
        // Without a "#", find gives npos and substr keeps the whole line; "plc-4 # spare" becomes
        // "plc-4".
        const std::string text = Trim(line.substr(0, line.find('#')));
        if (text.empty()) continue;
        const auto key = CanonicalHost(text);
        if (!key) {
            list.Error = where;
            list.Error += ": \"" + text + "\" is not an IPv4 address or a host name";
            return list;
        }
        if (const auto it = seen.find(*key); it != seen.end()) {
            list.Error = where;
            list.Error += ": " + text + " repeats " + it->second;
            return list;
        }
        seen.emplace(*key, "line " + std::to_string(lineNo));
        list.Hosts.push_back(text);
        std::string named = where;
        named += ": ";
        named += text;
        list.Where.push_back(std::move(named));
    }
    // getline ends the loop at the end of the file and on a failed read alike; only bad() tells a
    // list cut short from a complete one.
    if (in.bad()) list.Error = hostsFile + ": read error";
    return list;
}

}  // namespace bootload::update
