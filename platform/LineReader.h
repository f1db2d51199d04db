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
//
// A tap hears every byte read, once and in the file's order, as it is read:
// whoever needs the file's bytes themselves (a digest of them) has them from
// the one read, also when the file is a pipe that cannot be read twice.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace bootload {

using ReadTap = std::function<void(std::string_view bytes)>;

class LineReader {
public:
    static constexpr std::size_t BlockSize = std::size_t{1} << 20;

    // Reads from file (not owned); name is for the error text.
    LineReader(std::FILE* file, std::string name, ReadTap tap = {});

    // The next line, false at the end of the text. The view stays valid until
    // the next call. A read error raises FileReadError.
    bool Next(std::string_view& line);

    // Once Next has said the text is over: reads what the file holds behind a
    // Ctrl-Z, for the tap only, so that it hears the whole file. Nothing to do
    // without a tap.
    void ReadRest();

private:
    void Fill();
    std::size_t ReadBlock(char* into, std::size_t room);

    std::FILE* FFile;
    std::string FName;
    ReadTap FTap;
    std::unique_ptr<char[]> FBuf;
    std::size_t FPos = 0;
    std::size_t FLen = 0;
    bool FEnd = false;       // nothing more to read: end of file or Ctrl-Z
    bool FSkipping = false;  // within the rest of an overlong line
};

}  // namespace bootload
