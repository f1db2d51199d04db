// Opening the firmware file by its name as the front ends give it: UTF-8
// text. Windows wants such names in UTF-16; POSIX takes the bytes as they are.
#pragma once

#include <cstdio>
#include <string>

namespace bootload {

// True when a file of that name exists and is not a folder.
bool IsExistingFile(const std::string& utf8Name);
// fopen(name, "rb"); nullptr with errno set on failure.
std::FILE* OpenForReading(const std::string& utf8Name);

}  // namespace bootload
