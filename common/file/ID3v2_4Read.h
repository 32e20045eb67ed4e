#pragma once
#include "ID3v2_3Read.h"

// Reader of ID3v2.4 tags (synchsafe frame sizes, date and time in "TDRC") and of every
// version the older readers do not know.
class CID3v2_4Read : public CID3v2_3Read {
public:
    int ReadRecDateFormatted(wchar_t* buffer, int capacity) override;
    int ReadRecTimeFormatted(wchar_t* buffer, int capacity) override;

protected:
    bool ReadFrameHeader(FrameHeader& header) override;
    bool SkipExtendedHeader() override;
};
