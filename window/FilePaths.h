// The parts of a firmware file's path that the window works with. "\", "/"
// and ":" (the end of a drive) all end a folder, on every platform, so a
// path typed or dropped in either platform's form is split the same way.
#pragma once

#include <QString>

namespace bootload {

// Leading and trailing characters of code 32 or less removed.
QString TrimControl(const QString& s);

// The folder of a path with its closing separator; empty when there is none.
QString FolderPart(const QString& path);

// The text after the folder.
QString FileNamePart(const QString& path);

// True when the path's extension is ".HEX" in any letter case.
bool IsHexName(const QString& path);

}  // namespace bootload
