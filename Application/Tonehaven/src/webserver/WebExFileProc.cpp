/*
 * Maps a path to a picture's bytes or to a null pointer. setImage replaces an entry with a private
 * copy and getImage copies it out, both under one mutex, so no caller holds a reference into the
 * table.
 */
#include "WebExFileProc.h"

#include <stdexcept>

WebExFileProc* WebExFileProc::getInstance()
{
    static WebExFileProc* const theInstance = new WebExFileProc();
    return theInstance;
}

WebExFileProc::~WebExFileProc() = default;

void WebExFileProc::setImage(const std::string& path, const uint8_t* bytes, int length)
{
    if (bytes != nullptr && length < 0)
        throw std::length_error("WebExFileProc::setImage: negative length");
    // The copy is made before the lock and before the old entry goes, so a failed copy
    // leaves the old bytes in place.
    std::unique_ptr<std::vector<uint8_t>> copy;
    if (bytes != nullptr)
        copy = std::make_unique<std::vector<uint8_t>>(bytes, bytes + length);
    // Declared outside the locked block, so the old bytes are freed after the mutex is released.
    std::unique_ptr<std::vector<uint8_t>> old;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto& slot = m_images[path];
        old = std::move(slot);
        slot = std::move(copy);
    }
}

int WebExFileProc::getImage(const std::string& path, std::vector<uint8_t>& out) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto found = m_images.find(path);
    if (found == m_images.end())
        return kUnknown;
    // A null pointer is "no picture"; an empty vector still counts as a picture.
    if (!found->second)
        return kNoPicture;
    out.insert(out.end(), found->second->begin(), found->second->end());
    return kPicture;
}
