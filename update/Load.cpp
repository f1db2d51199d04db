#include "update/Load.h"

#include <exception>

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
TLoadResult Read(THEXEditer& hex, const std::string& file, std::int32_t& lines) {
    TLoadResult r;
    const bool read = hex.ReadHEXfile(file, lines);
    const THexReadFailure failure = hex.LastFailure();
    r.Started = failure != THexReadFailure::Missing && failure != THexReadFailure::BadExtension;
    if (!read) r.Step.Reason = LoadFailureText(file, DescribeFailure(failure, lines));
    return Finish(r, read, lines, file);
}

}  // namespace

std::string LoadFailureText(const std::string& file, const THexFailureText& failure) {
    return file + ": " + (failure.Line > 0 ? "line " + std::to_string(failure.Line) + ": " : "") + failure.Why;
}

TLoadResult LoadStep(THEXEditer& hex, const std::string& file) {
    std::int32_t lines = 0;
    return Read(hex, file, lines);
}

TLoadResult LoadFirmware(THEXEditer& hex, const std::string& file) {
    std::int32_t lines = 0;
    TLoadResult r;
    try {
        return Read(hex, file, lines);
    } catch (const EConvertError& e) {
        lines = e.LinesBefore();
        r.Step.Reason = LoadFailureText(file, DescribeFailure(e));
    } catch (const std::exception& e) {
        r.Step.Reason = e.what();  // names the file already
    }
    r.Started = true;
    return Finish(r, false, lines, file);
}

}  // namespace bootload::update
