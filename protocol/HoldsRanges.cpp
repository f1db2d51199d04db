#include "protocol/HoldsRanges.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "protocol/Crc16.h"
#include "protocol/CrcText.h"
#include "protocol/FlashImage.h"

namespace bootload {

namespace {

// "0x9D000000-0x9D0047FF": the addresses of size bytes from start (size > 0).
std::string Span(std::uint64_t start, std::uint64_t size) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08llX-0x%08llX", static_cast<unsigned long long>(start),
                  static_cast<unsigned long long>(start + size - 1));
    return text;
}

HoldsRange Range(std::uint64_t start, std::uint64_t size, std::uint16_t crc, std::string what, bool erased) {
    HoldsRange r;
    r.Request = {.Start = static_cast<std::uint32_t>(start), .Size = static_cast<std::uint32_t>(size), .Crc = crc};
    r.Expected = crc;
    r.What = std::move(what).append(Span(start, size));
    r.Erased = erased;
    return r;
}

std::uint64_t Uniform(std::mt19937_64& random, std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(random);
}

// True when no request expects the CRC of the one asked right before it: the
// answers carry no sequence number, only their code, so a late or doubled
// answer to the one could pass for the other's.
bool Apart(const std::vector<HoldsRange>& ranges) {
    return std::ranges::adjacent_find(ranges, {}, &HoldsRange::Expected) == ranges.end();
}

}  // namespace

HoldsPlan::HoldsPlan() : unprovable_("the file has no range to ask about") {}

HoldsPlan::HoldsPlan(const THEXEditer& hex) : HoldsPlan() {
    std::vector<std::uint8_t> image(FlashImageSize);
    const FlashRange range = BuildFlashImage(hex, image.data());
    unverified_ = static_cast<std::int32_t>(range.UnverifiedLines.size());
    if (!range.HasRange || range.FirstOutside) return;
    if (unverified_ > 0) {
        unprovable_ = std::to_string(unverified_) +
                      " lines of the file lie in the boot flash (0x9FC00000 and up), where no verify can confirm them";
        return;
    }
    unprovable_.clear();
    start_ = range.Start;
    const std::uint64_t offset = FlashOffset(range.Start);
    bytes_.assign(image.begin() + static_cast<std::ptrdiff_t>(offset),
                  image.begin() + static_cast<std::ptrdiff_t>(offset + range.Size));
    const auto erased = [&](std::uint64_t from, std::uint64_t to, const char* what) -> std::optional<HoldsRange> {
        if (from == to) return std::nullopt;
        const auto crc = CalcCRC(image.data() + FlashOffset(from), static_cast<std::int64_t>(to - from));
        return Range(from, to - from, crc, what, true);
    };
    const std::uint64_t end = range.Start + range.Size;
    below_ = erased(FlashBase, range.Start, "the erased flash below the file's range, ");
    above_ = erased(end, FlashBase + FlashImageSize, "the erased flash above the file's range, ");
}

std::vector<HoldsRange> HoldsPlan::Draw(std::mt19937_64& random) const {
    std::vector<HoldsRange> ranges;
    if (!unprovable_.empty()) return ranges;
    // Parts of equal CRCs side by side: other cuts (a file of a repeated
    // pattern may have no others).
    for (int attempt = 0; attempt < 8; ++attempt) {
        ranges = DrawOnce(random);
        if (Apart(ranges)) break;
    }
    return ranges;
}

std::vector<HoldsRange> HoldsPlan::DrawOnce(std::mt19937_64& random) const {
    // Cuts between 4-byte words: three parts when there are three words.
    const std::uint64_t words = bytes_.size() / 4;
    std::vector<std::uint64_t> cuts{0};
    if (words == 2) cuts.push_back(1);
    if (words >= 3) {
        const std::uint64_t half = words / 2;
        cuts.push_back(Uniform(random, 1, std::max<std::uint64_t>(1, half - 1)));
        cuts.push_back(Uniform(random, half + 1, words - 1));
    }
    cuts.push_back(words);
    std::vector<HoldsRange> parts;
    const std::string of = " of " + std::to_string(cuts.size() - 1) + " of the file's range, ";
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const std::uint64_t from = cuts[i] * 4;
        const std::uint64_t size = (cuts[i + 1] - cuts[i]) * 4;
        const auto crc = CalcCRC(bytes_.data() + from, static_cast<std::int64_t>(size));
        parts.push_back(Range(start_ + from, size, crc, "part " + std::to_string(i + 1) + of, false));
    }

    // Parts and erased flash in turn, so that the two erased ranges (of equal
    // CRCs when of equal sizes) are never asked one right after the other.
    std::vector<HoldsRange> erased;
    for (const auto& e : {below_, above_})
        if (e) erased.push_back(*e);
    const bool erasedFirst = erased.size() > parts.size();
    const std::vector<HoldsRange>& first = erasedFirst ? erased : parts;
    const std::vector<HoldsRange>& second = erasedFirst ? parts : erased;
    std::vector<HoldsRange> ranges;
    for (std::size_t i = 0; i < first.size(); ++i) {
        ranges.push_back(first[i]);
        if (i < second.size()) ranges.push_back(second[i]);
    }

    // The decoy: a part asked with a CRC that no request of the check expects,
    // placed where neither neighbour expects the part's own CRC.
    HoldsRange decoy = parts[Uniform(random, 0, parts.size() - 1)];
    std::uint16_t mask = 0;
    while (mask == 0 ||
           std::ranges::any_of(ranges, [&](const HoldsRange& r) { return r.Expected == (decoy.Expected ^ mask); }))
        mask = static_cast<std::uint16_t>(Uniform(random, 1, 0xFFFF));
    decoy.Request.Crc = decoy.Expected ^ mask;
    decoy.Decoy = true;
    decoy.What = "the request with a CRC the file does not give (" + decoy.What + ")";
    std::vector<std::size_t> places;
    for (std::size_t at = 0; at <= ranges.size(); ++at) {
        const bool before = at > 0 && ranges[at - 1].Expected == decoy.Expected;
        const bool after = at < ranges.size() && ranges[at].Expected == decoy.Expected;
        if (!before && !after) places.push_back(at);
    }
    const std::size_t at = places.empty() ? 0 : places[Uniform(random, 0, places.size() - 1)];
    ranges.insert(ranges.begin() + static_cast<std::ptrdiff_t>(at), std::move(decoy));
    return ranges;
}

std::string DecoyProblem(const HoldsRange& range, const VerifyAnswer& answer) {
    if (answer.Crc == range.Request.Crc)
        return "the controller answered with the CRC it was asked, " + CrcText(answer.Crc) + ", status " +
               std::to_string(answer.Status) + ": that answer does not come from its flash";
    if (answer.Crc != range.Expected) return CrcDiffersText(answer.Crc, "the file's", range.Expected);
    return {};
}

}  // namespace bootload
