#include "platform/LineReader.h"

#include <cerrno>
#include <cstring>

#include "platform/FileAccess.h"

namespace bootload {

LineReader::LineReader(std::FILE* file, std::string name, ReadTap tap)
    : FFile(file),
      FName(std::move(name)),
      FTap(std::move(tap)),
      FBuf(std::make_unique_for_overwrite<char[]>(BlockSize)) {}

bool LineReader::Next(std::string_view& line) {
    for (;;) {
        if (FPos < FLen) {
            const char* p = FBuf.get() + FPos;
            const std::size_t n = FLen - FPos;
            if (const char* lf = static_cast<const char*>(std::memchr(p, '\n', n))) {
                line = std::string_view(p, static_cast<std::size_t>(lf - p));
                FPos += line.size() + 1;
                if (!FSkipping) return true;
                FSkipping = false;  // the end of an overlong line, already handed out
                continue;
            }
            if (FEnd) {
                line = std::string_view(p, n);
                FPos = FLen;
                if (FSkipping) return false;
                return true;
            }
            if (FPos == 0 && FLen == BlockSize) {
                // A line longer than a whole block: handed out as far as it
                // goes (no line of a text file read here is anywhere near as
                // long, so the caller refuses it), the rest skipped unread.
                FPos = FLen;
                if (!FSkipping) {
                    FSkipping = true;
                    line = std::string_view(p, n);
                    return true;
                }
            }
        } else if (FEnd) {
            return false;
        }
        Fill();
    }
}

// Keeps the unfinished line at the start of the buffer and reads behind it.
void LineReader::Fill() {
    const std::size_t keep = FLen - FPos;
    if (FPos != 0) std::memmove(FBuf.get(), FBuf.get() + FPos, keep);
    FPos = 0;
    FLen = keep;
    const std::size_t got = ReadBlock(FBuf.get() + FLen, BlockSize - FLen);
    if (got == 0) {
        FEnd = true;
        return;
    }
    char* from = FBuf.get() + FLen;
    if (const char* z = static_cast<const char*>(std::memchr(from, '\x1A', got))) {
        FLen += static_cast<std::size_t>(z - from);
        FEnd = true;
        return;
    }
    FLen += got;
}

// Up to room bytes from the file, handed to the tap; 0 at the file's end.
std::size_t LineReader::ReadBlock(char* into, std::size_t room) {
    const std::size_t got = std::fread(into, 1, room, FFile);
    if (got == 0 && std::ferror(FFile))
        throw FileReadError("Cannot read file \"" + FName + "\": " + std::strerror(errno));
    if (got > 0 && FTap) FTap(std::string_view(into, got));
    return got;
}

void LineReader::ReadRest() {
    if (!FTap) return;
    FPos = FLen = 0;  // the text is over: the buffer is free
    while (ReadBlock(FBuf.get(), BlockSize) > 0) {
    }
}

}  // namespace bootload
