/*
 * Reads a firmware file through the HEX reader and makes a LoadResult of the outcome. Read does
 * the work, hashing and counting the bytes as they pass, and Finish fills in the step for success
 * and failure alike. LoadStep lets the reader's exceptions out, while LoadFirmware turns them into
 * a failed step.
 */
#include "update/Load.h"

#include <exception>
#include <string_view>

#include "update/Sha256.h"

namespace bootload::update {

namespace {

// Fills in the step's line from what the read left behind.
LoadResult Finish(LoadResult r, bool read, std::int32_t lines, const std::string& file) {
    r.Step.Step = StepId::Load;
    r.Step.Ok = read;
    r.Step.Output.Lines = lines;
    r.Step.Output.File = file;
    // Made last, because the line is worded from the Output filled in just above.
    r.Step.Line = StepKind(StepId::Load).Line(read, r.Step.Output);
    return r;
}

// The read itself; lines counts the lines read, also when the reader raises.
LoadResult Read(THEXEditer& hex, const std::string& file, std::int32_t& lines, bool digest = true) {
    LoadResult r;
    Sha256 hash;
    std::int64_t size = 0;
    hex.SetReadTap([&hash, &size, digest](std::string_view bytes) {
        if (digest) hash.Add({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        size += static_cast<std::int64_t>(bytes.size());
    });
    // The tap refers to the locals hash and size, so it must be gone before they are. A destructor
    // removes it when the reader throws as well as on a normal return.
    struct Untap {
        THEXEditer& Hex;
        ~Untap() { Hex.SetReadTap({}); }
    } untap{hex};
    const bool read = hex.ReadHEXfile(file, lines);
    // After a failed read Size stays -1 and Sha256 empty, so a partial count or digest is not
    // taken for the file's. With digest off, Size is still set.
    if (read) {
        if (digest) r.Sha256 = HexDigest(hash.Finish());
        r.Size = size;
    }
    const HexReadFailure failure = hex.LastFailure();
    r.Started = failure != HexReadFailure::Missing && failure != HexReadFailure::BadExtension;
    if (!read) {
        r.Why = LoadFailureWhy(DescribeFailure(failure, lines));
        r.Step.Reason = file + ": " + r.Why;
    }
    return Finish(r, read, lines, file);
}

}  // namespace

std::string LoadFailureWhy(const HexFailureText& failure) {
    return (failure.Line > 0 ? "line " + std::to_string(failure.Line) + ": " : "") + failure.Why;
}

std::string LoadFailureText(const std::string& file, const HexFailureText& failure) {
    return file + ": " + LoadFailureWhy(failure);
}

LoadResult LoadStep(THEXEditer& hex, const std::string& file) {
    std::int32_t lines = 0;
    return Read(hex, file, lines);
}

LoadResult LoadFirmware(THEXEditer& hex, const std::string& file, bool digest) {
    std::int32_t lines = 0;
    LoadResult r;
    try {
        return Read(hex, file, lines, digest);
    } catch (const ConvertError& e) {
        // Replaces the count the reader left in lines with the one the exception carries, which
        // Finish then reports.
        lines = e.LinesBefore();
        r.Why = LoadFailureWhy(DescribeFailure(e));
        r.Step.Reason = file + ": " + r.Why;
    } catch (const std::exception& e) {
        r.Step.Reason = e.what();  // names the file already
        r.Why = r.Step.Reason;
    }
    // The result Read was building is lost when it throws, so Started is set again here; either
    // kind of exception counts as a load that began.
    r.Started = true;
    return Finish(r, false, lines, file);
}

}  // namespace bootload::update
