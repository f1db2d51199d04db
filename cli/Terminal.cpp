/*
 * Wraps the console, clock and character set calls that differ between Windows and POSIX, and
 * redraws a status line with terminal control sequences.
 */
#include "cli/Terminal.h"

#ifdef _WIN32
#include <io.h>
#else
#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

#include <cstring>
#endif

namespace bootload::cli {

void DrawStatusLine(const std::string& text) {
    // \r goes back to the line's start and \033[K erases what a longer text before it left behind.
    // No newline follows, so other output needs ClearStatusLine first.
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
}

void ClearStatusLine() {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}

#ifdef _WIN32

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    // Windows takes the result first, POSIX the time first; both fill the caller's own tm instead
    // of a shared one.
    localtime_s(&tm, &t);
    return tm;
}

std::string LocaleTextToUtf8(const std::string& text) { return text; }

#else

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string LocaleTextToUtf8(const std::string& text) {
    const char* codeset = ::nl_langinfo(CODESET);
    if (codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0)
        return text;  // UTF-8 already, or plain ASCII, which is UTF-8 too
    iconv_t cd = ::iconv_open("UTF-8", codeset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;  // NOLINT(performance-no-int-to-ptr): iconv's failure value
    std::string in = text;
    // Four bytes for each input byte, cut afterwards to what was written: 10 bytes in give 44, and
    // with 32 left over the text is 12 long.
    std::string out(text.size() * 4 + 4, '\0');
    char* src = in.data();
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    const std::size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    ::iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) return text;
    out.resize(out.size() - dstLeft);
    return out;
}

#endif

}  // namespace bootload::cli
