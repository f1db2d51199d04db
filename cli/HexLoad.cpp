/*
 * Turns the outcomes of reading a HEX file, whether thrown or reported by LastFailure, into one
 * result with a message ready to print.
 */
#include "cli/HexLoad.h"

namespace bootload::cli {

TLoadResult LoadHexFile(THEXEditer& hex, const std::string& file) {
    TLoadResult r;
    try {
        r.Read = hex.ReadHEXfile(file, r.Line);
    } catch (const EConvertError& e) {
        r.Started = true;
        r.Line = e.LinesBefore();
        r.Error = file + ": line " + std::to_string(e.LinesBefore() + 1) + ": " + e.what() + ".";
        return r;
    } catch (const std::exception& e) {
        r.Started = true;
        r.Error = e.what();
        return r;
    }
    // Started separates a file that was opened for reading from one turned away by its absence or
    // name; those two cases leave it false.
    switch (hex.LastFailure()) {
        case THexReadFailure::None:
            r.Started = true;
            break;
        case THexReadFailure::Missing:
            r.Error = file + ": no such file";
            break;
        case THexReadFailure::BadExtension:
            r.Error = file + ": not a HEX file (the name must end in .HEX, any letter case)";
            break;
        case THexReadFailure::BadLine:
            r.Started = true;
            r.Error = file + ": line " + std::to_string(r.Line) +
                      ": not a valid HEX record (\":\", byte count, length or checksum wrong)";
            break;
        case THexReadFailure::TooLong:
            r.Started = true;
            r.Error = file + ": line " + std::to_string(r.Line) + ": longer than " +
                      std::to_string(THEXEditer::MaxLineLength) + " characters, not a valid HEX record";
            break;
    }
    return r;
}

}  // namespace bootload::cli
