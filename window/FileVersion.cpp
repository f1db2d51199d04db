/*
 * Reads the version text from a file's Windows version resource; for the program itself, the
 * version set at build time takes over when its file yields none or the platform has no such
 * resource.
 */
#include "window/FileVersion.h"

#include <QCoreApplication>
#include <QDir>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace bootload {

QString FileVersionOf([[maybe_unused]] const QString& path) {
#ifdef Q_OS_WIN
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<unsigned char> info(size);
    if (!GetFileVersionInfoW(name.c_str(), 0, size, info.data())) return {};
    struct Translation {
        WORD Language;
        WORD CodePage;
    };
    void* found = nullptr;
    UINT length = 0;
    // found points into info rather than to a copy, so info must outlive its use. The block must
    // hold at least one whole entry, as the first is read below.
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &found, &length) || length < sizeof(Translation))
        return {};
    const auto* translation = static_cast<const Translation*>(found);
    // Language and code page are written as four hex digits each, filled with zeros: 0x0409 and
    // 0x04B0 give "\StringFileInfo\040904b0\FileVersion".
    const QString key = QStringLiteral("\\StringFileInfo\\%1%2\\FileVersion")
                            .arg(translation->Language, 4, 16, QLatin1Char('0'))
                            .arg(translation->CodePage, 4, 16, QLatin1Char('0'));
    if (!VerQueryValueW(info.data(), key.toStdWString().c_str(), &found, &length) || length == 0) return {};
    // The length counts the text's characters with its closing zero.
    return QString::fromWCharArray(static_cast<const wchar_t*>(found), static_cast<qsizetype>(length))
        .section(QChar(u'\0'), 0, 0);
#else
    return {};
#endif
}

QString ProgramFileVersion() {
#ifdef Q_OS_WIN
    wchar_t own[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, own, static_cast<DWORD>(std::size(own)));
    // A length equal to the buffer's size means that the path was cut short, and 0 that the call
    // failed; neither names a file to read.
    if (length > 0 && length < std::size(own)) {
        const QString version = FileVersionOf(QString::fromWCharArray(own, static_cast<qsizetype>(length)));
        if (!version.isEmpty()) return version;
    }
#endif
    return QStringLiteral(BOOTLOAD_FILE_VERSION);
}

}  // namespace bootload
