#include "window/FilePaths.h"

#include <QDir>

#include "firmware/HexText.h"
#include "firmware/UAPHexEdit.h"

namespace bootload {

namespace {

// Where the folder ends: just after the last separator; 0 without one.
qsizetype FolderLength(const QString& path) { return QDir::fromNativeSeparators(path).lastIndexOf(u'/') + 1; }

}  // namespace

QString TrimControl(const QString& s) {
    qsizetype first = 0;
    qsizetype last = s.size();
    while (first < last && s[first].unicode() <= 32) ++first;
    while (last > first && s[last - 1].unicode() <= 32) --last;
    return s.mid(first, last - first);
}

QString FolderPart(const QString& path) { return path.left(FolderLength(path)); }

QString FileNamePart(const QString& path) { return path.mid(FolderLength(path)); }

bool IsHexName(const QString& path) { return AsciiUpper(THEXEditer::ExtractFileExt(path.toStdString())) == ".HEX"; }

}  // namespace bootload
