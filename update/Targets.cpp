#include "update/Targets.h"

#include <map>

#include "protocol/Socket.h"

namespace bootload::update {

namespace {

// A socket error's text on one line.
std::string OneLine(std::string text) {
    for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;) text.replace(p, 2, " ");
    return text;
}

}  // namespace

TTargetList ResolveTargets(std::vector<TTarget> targets) {
    TTargetList list;
    std::map<std::string, const TTarget*> seen;  // address -> the first entry that reached it
    for (TTarget& t : targets) {
        try {
            t.Address = FormatIPv4(ResolveIPv4(t.Given));
        } catch (const std::exception& e) {
            list.Error = t.Where + ": the name does not resolve (" + OneLine(e.what()) + ")";
            return list;
        }
    }
    for (const TTarget& t : targets) {
        const auto [it, fresh] = seen.emplace(t.Address, &t);
        if (!fresh) {
            list.Error = t.Where + ": the same controller (" + t.Address + ") as " + it->second->Where;
            return list;
        }
    }
    list.Targets = std::move(targets);
    return list;
}

}  // namespace bootload::update
