// Small Intel HEX files written on the fly for the window tests.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <vector>

#include "firmware/HexText.h"

namespace bootload::testing {

inline QByteArray HexRecord(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address & 0xFF), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.push_back(HexLineChecksum(bytes.data(), bytes.size()));
    QByteArray line = ":";
    for (const std::uint8_t b : bytes) line += QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
    return line + "\r\n";
}

// An extended linear address record for 0x1D00, dataRecords records of 16
// bytes from address 0, and the end-of-file record: dataRecords + 2 lines.
inline QByteArray HexImage(int dataRecords, std::uint8_t seed = 1) {
    QByteArray text = HexRecord(4, 0, {0x1D, 0x00});
    for (int r = 0; r < dataRecords; ++r) {
        std::vector<std::uint8_t> data(16);
        for (int i = 0; i < 16; ++i) data[i] = static_cast<std::uint8_t>(seed * 31 + r * 7 + i * 13);
        text += HexRecord(0, static_cast<std::uint16_t>(r * 16), data);
    }
    return text + HexRecord(1, 0, {});
}

inline void WriteFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(path));
    f.write(content);
}

}  // namespace bootload::testing
