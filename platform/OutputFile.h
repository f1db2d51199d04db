// Files a run writes for the operator (the list of failed controllers, the
// hosts a scan found, the fleet window's reports): checked before anything
// is sent, and written whole or not at all. The text goes to a new file
// beside the path, which then takes the path's place in one step: a reader
// never sees half a file, a failure leaves the earlier file as it was, and a
// symbolic link at the path is replaced by the file, never written through.
#pragma once

#include <string>

namespace bootload {

// Why path cannot be written ("the folder /x does not exist", "is a folder",
// "cannot be written here (Permission denied)"); empty when it can. Leaves
// the path itself untouched: nothing is created or changed there.
std::string OutputFileProblem(const std::string& path);

// Writes text to path as described above; empty when it was written, else why not.
std::string WriteOutputFile(const std::string& path, const std::string& text);

}  // namespace bootload
