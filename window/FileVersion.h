// The version the window shows in its status bar: the FileVersion text of the
// program's own version information. Windows keeps it in the executable's
// version resource, read from there; elsewhere it is the version the program
// was built as.
#pragma once

#include <QString>

namespace bootload {

QString ProgramFileVersion();

// The FileVersion text of the version resource in the file at path (the
// resource's first language); empty when the file has none or on platforms
// without version resources.
QString FileVersionOf(const QString& path);

}  // namespace bootload
