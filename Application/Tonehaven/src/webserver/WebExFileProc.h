#pragma once
// The pictures the application makes at run time (song artwork, waveform data), kept in
// memory by URI path and served by the web edit server before it looks on disk. An entry is
// either bytes (possibly none) or "known, no picture"; entries are never removed.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class WebExFileProc {
public:
    enum Status { kUnknown = 0, kNoPicture = 1, kPicture = 2 };

    // The process's table, created on first use; never deleted.
    static WebExFileProc* getInstance();

    WebExFileProc() = default;
    virtual ~WebExFileProc();
    WebExFileProc(const WebExFileProc&) = delete;
    WebExFileProc& operator=(const WebExFileProc&) = delete;

    // Stores a copy of length bytes under the path (length 0: an empty picture), or "no
    // picture" when bytes is null. A negative length throws std::length_error and leaves the
    // entry as it was.
    void setImage(const std::string& path, const uint8_t* bytes, int length);
    // kUnknown when the path was never set, kNoPicture for "no picture", kPicture after
    // appending the stored bytes to out.
    int getImage(const std::string& path, std::vector<uint8_t>& out) const;

private:
    mutable std::mutex m_mutex;
    // Keyed by the whole path, so that two paths never share an entry.
    std::map<std::string, std::unique_ptr<std::vector<uint8_t>>> m_images;
};
