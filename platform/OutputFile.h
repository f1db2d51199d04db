// Files a run writes for the operator (the list of failed controllers, the
// hosts a scan found, the fleet window's reports): checked before anything
// is sent, and written whole or not at all. The text goes to a new file
// beside the path, made there by this process alone (never an existing file
// or a link), which then takes the path's place in one step: a reader never
// sees half a file, a failure leaves the earlier file as it was, and a
// symbolic link at the path is replaced by the file, never written through.
//
// Only a regular file (or a link) is replaced so. A FIFO or a character
// device at the path (a terminal, /dev/null, /dev/stdout's pipe), or a link
// to one, is written in place: it stays what it is. A block device, a socket
// or a folder at the path is refused.
#pragma once

#include <string>

namespace bootload {

// Why path cannot be written ("the folder /x does not exist", "is a folder",
// "cannot be written here (Permission denied)"); empty when it can. Leaves
// the path itself untouched: nothing is created, opened or changed there.
std::string OutputFileProblem(const std::string& path);

// Writes text to path as described above; empty when it was written, else why not.
std::string WriteOutputFile(const std::string& path, const std::string& text);

}  // namespace bootload
