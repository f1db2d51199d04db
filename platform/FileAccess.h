// Opening a file for reading by its name as the front ends give it: UTF-8
// text. Windows wants such names in UTF-16; POSIX takes the bytes as they are.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace bootload {

// Raised when the operating system fails to open or read the file (the file
// exists but cannot be read). Message names the file and the system's reason.
class FileReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when a file of that name exists and is not a folder.
bool IsExistingFile(const std::string& utf8Name);
// fopen(name, "rb"); nullptr with errno set on failure.
std::FILE* OpenForReading(const std::string& utf8Name);

}  // namespace bootload
