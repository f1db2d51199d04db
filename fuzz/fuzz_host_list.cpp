// Fuzzes the reader of --ip values and --hosts files (update/Targets): the
// input is the hosts file, and the words of its first line are also given as
// --ip values.
//
// Checks, besides the sanitizers: an error names the file or the --ip value;
// without one, the hosts are the --ip values in their order followed by the
// file's addresses, no two of them the same controller, every file line
// kept being an address; the canonical form of an address is an address
// again and its own canonical form.

#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "update/Targets.h"

using bootload::update::CanonicalHost;
using bootload::update::GatherTargets;
using bootload::update::Givens;

using bootload::fuzz::Check;

namespace {

const std::string& FilePath() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("fuzz_host_list-" + std::to_string(getpid()) + ".txt")).string();
    return path;
}

void CheckCanonical(const std::string& text) {
    const auto key = CanonicalHost(text);
    if (!key) return;
    const auto again = CanonicalHost(*key);
    Check(again.has_value(), "a canonical form is not an address");
    Check(*again == *key, "a canonical form is not its own canonical form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::vector<std::string> ips;
    std::istringstream firstLine(text.substr(0, text.find('\n')));
    for (std::string word; firstLine >> word;) ips.push_back(word);

    const auto list = GatherTargets(ips, FilePath());
    const std::vector<std::string> hosts = Givens(list.Targets);
    if (!list.Error.empty()) {
        Check(list.Error.rfind(FilePath(), 0) == 0 || list.Error.rfind("--ip ", 0) == 0,
              "an error names neither the file nor an --ip value");
    } else {
        Check(hosts.size() >= ips.size(), "an --ip value was lost");
        std::set<std::string> keys;
        for (std::size_t k = 0; k < hosts.size(); ++k) {
            const std::string& host = hosts[k];
            if (k < ips.size()) {
                Check(host == ips[k], "the --ip values are not first, in their order");
            } else {
                Check(CanonicalHost(host).has_value(), "a file line that is no address was kept");
            }
            std::string key = CanonicalHost(host).value_or(host);
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            Check(keys.insert(key).second, "the same controller was kept twice");
        }
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) CheckCanonical(line);
    CheckCanonical(text);
    return 0;
}
