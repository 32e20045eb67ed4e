#pragma once

// Marker base of the MPEG-4 audio format.
class CMP4Format {
public:
    virtual ~CMP4Format() = default;
};
