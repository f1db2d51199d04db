#include "update/Load.h"

#include <exception>
#include <string_view>

#include "update/Sha256.h"

namespace bootload::update {

namespace {

// Fills in the step's line from what the read left behind.
TLoadResult Finish(TLoadResult r, bool read, std::int32_t lines, const std::string& file) {
    r.Step.Step = TStep::Load;
    r.Step.Ok = read;
    r.Step.Output.Lines = lines;
    r.Step.Output.File = file;
    r.Step.Line = StepKind(TStep::Load).Line(read, r.Step.Output);
    return r;
}

// The read itself; lines counts the lines read, also when the reader raises.
TLoadResult Read(THEXEditer& hex, const std::string& file, std::int32_t& lines, bool digest = true) {
    TLoadResult r;
    Sha256 hash;
    std::int64_t size = 0;
    hex.SetReadTap([&hash, &size, digest](std::string_view bytes) {
        if (digest) hash.Add({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        size += static_cast<std::int64_t>(bytes.size());
    });
    struct TUntap {
        THEXEditer& Hex;
        ~TUntap() { Hex.SetReadTap({}); }
    } untap{hex};
    const bool read = hex.ReadHEXfile(file, lines);
    if (read) {
        if (digest) r.Sha256 = HexDigest(hash.Finish());
        r.Size = size;
    }
    const THexReadFailure failure = hex.LastFailure();
    r.Started = failure != THexReadFailure::Missing && failure != THexReadFailure::BadExtension;
    if (!read) {
        r.Why = LoadFailureWhy(DescribeFailure(failure, lines));
        r.Step.Reason = file + ": " + r.Why;
    }
    return Finish(r, read, lines, file);
}

}  // namespace

std::string LoadFailureWhy(const THexFailureText& failure) {
    return (failure.Line > 0 ? "line " + std::to_string(failure.Line) + ": " : "") + failure.Why;
}

std::string LoadFailureText(const std::string& file, const THexFailureText& failure) {
    return file + ": " + LoadFailureWhy(failure);
}

TLoadResult LoadStep(THEXEditer& hex, const std::string& file) {
    std::int32_t lines = 0;
    return Read(hex, file, lines);
}

TLoadResult LoadFirmware(THEXEditer& hex, const std::string& file, bool digest) {
    std::int32_t lines = 0;
    TLoadResult r;
    try {
        return Read(hex, file, lines, digest);
    } catch (const EConvertError& e) {
        lines = e.LinesBefore();
        r.Why = LoadFailureWhy(DescribeFailure(e));
        r.Step.Reason = file + ": " + r.Why;
    } catch (const std::exception& e) {
        r.Step.Reason = e.what();  // names the file already
        r.Why = r.Step.Reason;
    }
    r.Started = true;
    return Finish(r, false, lines, file);
}

}  // namespace bootload::update
