// The texts of the operator's log, shared by the window and the command line
// so that both write the same lines.
#pragma once

#include <cstdint>
#include <string>

namespace bootload::steplog {

inline constexpr const char* Title = "TCPIP 32位控制器升级工具 Update firmware tool";
inline constexpr const char* Successful = "-成功 Successful";
inline constexpr const char* Fail = "-失败 fail";

// Act followed by the result suffix.
std::string WithResult(bool Re, const std::string& Act);

std::string OpenIP(const std::string& ip);    // no suffix
std::string Version(const std::string& ver);  // suffix added by WithResult
inline constexpr const char* Erase = "擦除 Erase";
inline constexpr const char* Write = "写入芯片 Write";
std::string Verify(std::uint16_t cr, std::uint16_t crc2);
inline constexpr const char* Run = "运行固件 Run";
// The check whether the controller already holds the file (no suffix).
inline constexpr const char* Current = "检查：已是此固件 Check: the flash already holds this file";
inline constexpr const char* NotCurrent = "检查：不是此固件 Check: the flash does not hold this file";
inline constexpr const char* NotCurrentUpdating =
    "检查：不是此固件，更新 Check: the flash does not hold this file, updating";
// After a verify that succeeded, when the file has lines in the boot flash
// (written, but outside every verify range); no suffix.
std::string Unverified(std::int32_t lines);
std::string LoadOK(std::int32_t lines);
std::string LoadFail(const std::string& fieldText);
// After a load whose last record is no end-of-file record (the file is still loaded).
inline constexpr const char* NoEndRecord =
    "警告：文件没有结束记录，可能不完整 Warning: no end-of-file record, the file may have been cut short";
// The window's question before it erases or writes while a file without an
// end-of-file record is loaded, and the answer logged after it.
inline constexpr const char* ConfirmNoEndRecordErase =
    "确认：文件没有结束记录，仍要擦除吗？ Confirm: the file has no end-of-file record, erase anyway? ";
inline constexpr const char* ConfirmNoEndRecordWrite =
    "确认：文件没有结束记录，仍要写入吗？ Confirm: the file has no end-of-file record, write anyway? ";
inline constexpr const char* AnswerYes = "是 Yes";
inline constexpr const char* AnswerNo = "否 No";
// A drop of files while a step runs; suffix added by WithResult.
inline constexpr const char* DropRefused = "步骤运行中，忽略拖放的文件 Dropped files ignored: a step is running";
// --fast: after an attempt that failed at the write or the verify, the
// attempts left write as without --fast. step: "write" or "verify".
std::string PacedRetry(const std::string& step);

}  // namespace bootload::steplog
