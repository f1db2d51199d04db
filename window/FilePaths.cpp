/*
 * Splits and trims paths as plain text without looking at the disk; FolderPart and FileNamePart
 * cut at the same index, so the two joined give the path back unchanged.
 */
#include "window/FilePaths.h"

#include "firmware/HexText.h"
#include "firmware/UAPHexEdit.h"

namespace bootload {

namespace {

// Where the folder ends: just after the last "\", "/" or ":"; 0 without one.
qsizetype FolderLength(const QString& path) {
    // Searching from the end finds the last separator: "C:\fw\app.hex" gives 6 and "C:app.hex"
    // gives 2.
    for (qsizetype i = path.size(); i > 0; --i) {
        const QChar c = path[i - 1];
        if (c == u'\\' || c == u'/' || c == u':') return i;
    }
    return 0;
}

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
