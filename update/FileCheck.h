// The checks of a firmware file before anything is sent to a controller: the
// file loads and is fit to write (HexOK), it has a data line inside the flash
// image and none outside it, and it ends with an end-of-file record. A file
// that fails them would be refused or written wrong only after the erase.
#pragma once

#include <memory>
#include <string>

#include "firmware/UAPHexEdit.h"
#include "protocol/FlashImage.h"
#include "update/Load.h"

namespace bootload::update {

struct FileCheckOptions {
    // A file whose last record is no end-of-file record is sent all the same
    // (an operator who knows the file is whole).
    bool AllowNoEndRecord = false;
    // The SHA-256 of the bytes read (LoadResult::Sha256), for the history;
    // off when nothing of the run is recorded.
    bool Digest = true;
};

struct FileCheck {
    LoadResult Load;
    // The file's image in the flash (range, CRC, crc2), once the file has
    // loaded; shared read-only by every controller of a run.
    std::shared_ptr<const VirtualFlashImage> Image;
    FlashRange Range;        // Image's range and CRC
    bool EndRecord = false;  // the last record is an end-of-file record
    std::string Refusal;     // why the file must not be sent, naming it; empty when it may be
    bool Ok() const noexcept { return Refusal.empty(); }
};

inline constexpr const char* NoEndRecordText = "no end-of-file record: the file may have been cut short";

// True when the last record of hex is an end-of-file record.
bool EndsWithEndRecord(const THEXEditer& hex);

// Loads file into hex (the reader's exceptions taken as the load's failure)
// and checks it.
FileCheck LoadAndCheck(THEXEditer& hex, const std::string& file, const FileCheckOptions& options = {});

}  // namespace bootload::update
