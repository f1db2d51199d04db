/*
 * Builds the texts of the operator's log by plain concatenation; nothing here keeps state or
 * writes a log, and a step's text gets its outcome only when it is passed through WithResult.
 */
#include "update/StepLog.h"

namespace bootload::steplog {

std::string WithResult(bool Re, const std::string& Act) { return Act + (Re ? Successful : Fail); }

std::string OpenIP(const std::string& ip) { return "打开地址 open IP:" + ip; }

std::string Version(const std::string& ver) { return "版本 Version:" + ver; }

std::string Verify(std::uint16_t cr, std::uint16_t crc2) {
    // Both CRCs appear in decimal, cr first: 0x1234 and 0x00FF end the line with "4660-255".
    return "校验 Verify:" + std::to_string(cr) + "-" + std::to_string(crc2);
}

std::string Unverified(std::int32_t lines) {
    return std::to_string(lines) + " lines in the boot flash were written; no verify can confirm them";
}

std::string LoadOK(std::int32_t lines) {
    const std::string n = std::to_string(lines);
    return "加载文件成功，行数:" + n + " Load file OK, lines:" + n;
}

std::string LoadFail(const std::string& fieldText) { return "加载文件成功失败! Load firmware fail!" + fieldText; }

std::string PacedRetry(const std::string& step) {
    return "重试以常规节奏写入 Retrying the write without --fast's pacing (one sending at a time, each with its "
           "whole wait): the last attempt failed at the " +
           step;
}

}  // namespace bootload::steplog
