#include "update/Targets.h"

#include <map>

#include "platform/Socket.h"

namespace bootload::update {

namespace {

// A socket error's text on one line.
std::string OneLine(std::string text) {
    for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;) text.replace(p, 2, " ");
    return text;
}

}  // namespace

std::vector<std::string> CheckTargets(std::vector<TTarget>& targets) {
    std::vector<std::string> refused(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        try {
            targets[i].Address = FormatIPv4(ResolveIPv4(targets[i].Given));
        } catch (const std::exception& e) {
            refused[i] = "the name does not resolve (" + OneLine(e.what()) + ")";
        }
    }
    std::map<std::string, const TTarget*> seen;  // address -> the first entry that reached it
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!refused[i].empty()) continue;
        const auto [it, fresh] = seen.emplace(targets[i].Address, &targets[i]);
        if (!fresh) refused[i] = "the same controller (" + targets[i].Address + ") as " + it->second->Where;
    }
    return refused;
}

TTargetList ResolveTargets(std::vector<TTarget> targets) {
    TTargetList list;
    const std::vector<std::string> refused = CheckTargets(targets);
    // A name that does not resolve (no address) is said before a repeat.
    const auto first = [&](bool unresolved) {
        for (std::size_t i = 0; i < targets.size(); ++i)
            if (!refused[i].empty() && (!unresolved || targets[i].Address.empty())) return i;
        return targets.size();
    };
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
