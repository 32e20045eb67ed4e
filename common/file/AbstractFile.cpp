#include "AbstractFile.h"

#include <cstdio>
#include <cstring>

#include "util/DataUtil.h"
#include "util/TextUtil.h"

std::string CAbstractFile::GetFilePath() const { return CTextUtil::ConvertToString(m_path); }

void CAbstractFile::PresetTimeStampTemplates(char* date, char* time) {
    if (date != nullptr) std::memcpy(date, "    -  -  ", 11);
    if (time != nullptr) std::memcpy(time, "  :  :  ", 9);
}

int64_t CAbstractFile::ReadDataLittleEndian(int byteCount) {
    if (byteCount <= 0) return 0;
    if (byteCount > 8) byteCount = 8;
    uint8_t buf[8] = {};  // bytes missing at the end of the file count as zero
    Read(buf, static_cast<uint32_t>(byteCount));
    return static_cast<int64_t>(CDataUtil::LittleEndian(buf, byteCount));
}

int64_t CAbstractFile::ReadDataBigEndian(int byteCount) {
    if (byteCount <= 0) return 0;
    if (byteCount > 8) byteCount = 8;
    uint8_t buf[8] = {};
    Read(buf, static_cast<uint32_t>(byteCount));
    return static_cast<int64_t>(CDataUtil::BigEndian(buf, byteCount));
}

void CAbstractFile::WriteDataLittleEndian(int64_t value, int byteCount) {
    if (byteCount <= 0) return;
    if (byteCount > 8) byteCount = 8;
    uint8_t buf[8];
    CDataUtil::LittleEndian(buf, value, byteCount);
    Write(buf, static_cast<uint32_t>(byteCount));
}

void CAbstractFile::WriteDataBigEndian(int64_t value, int byteCount) {
    if (byteCount <= 0) return;
    if (byteCount > 8) byteCount = 8;
    uint8_t buf[8];
    CDataUtil::BigEndian(buf, value, byteCount);
    Write(buf, static_cast<uint32_t>(byteCount));
}

void CAbstractFile::FormatTimeStamp(char* date, char* time, int year, int month, int day, int hours, int minutes,
                                    int seconds) {
    char buf[64];
    if (date != nullptr) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
        std::memcpy(date, buf, 10);
        date[10] = 0;
    }
    if (time != nullptr) {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hours, minutes, seconds);
        std::memcpy(time, buf, 8);
        time[8] = 0;
    }
}
