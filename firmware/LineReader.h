// Reads a file as 8-bit text, one line at a time, in one pass over blocks of
// 1 MiB: no seeking, so a pipe reads like a regular file.
//
// LF ends a line; the line is handed out without it and with every other
// byte as the file has it (a CR before the LF included: what to do with a CR
// is the caller's business). Byte 26 (Ctrl-Z) ends the text. A last line
// without a line end still counts; a line end at the very end of the text
// does not start another, empty line. A line longer than a block is handed
// out cut at the block's end and the rest of it is skipped: memory stays at
// one block whatever the file holds (a file of zeros, a device).
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace bootload {

class TLineReader {
public:
    static constexpr std::size_t BlockSize = std::size_t{1} << 20;

    // Reads from file (not owned); name is for the error text.
    TLineReader(std::FILE* file, std::string name);

    // The next line, false at the end of the text. The view stays valid until
    // the next call. A read error raises EInOutError.
    bool Next(std::string_view& line);

private:
    void Fill();

    std::FILE* FFile;
    std::string FName;
    std::unique_ptr<char[]> FBuf;
    std::size_t FPos = 0;
    std::size_t FLen = 0;
    bool FEnd = false;       // nothing more to read: end of file or Ctrl-Z
    bool FSkipping = false;  // within the rest of an overlong line
};

}  // namespace bootload
