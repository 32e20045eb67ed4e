#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// The table of contents the system writes at the root of a mounted audio CD as the property
// list ".TOC.plist": a dictionary whose "Sessions" array holds one dictionary per session,
// each with its "Leadout Block" and a "Track Array" of track dictionaries ("Start Block";
// "Data" true for a data track). Blocks are sectors of 1/75 second (588 sample frames).
struct DiscTocTrack {
    int64_t startBlock = 0;
    bool data = false;
};

struct DiscTocSession {
    int64_t leadoutBlock = 0;
    std::vector<DiscTocTrack> tracks;
};

struct DiscToc {
    std::vector<DiscTocSession> sessions;
};

extern const char* const kDiscTocFileName;

// A table of contents that cannot be read: name() says what kind of failure, what() why.
class DiscTocError : public std::runtime_error {
public:
    DiscTocError(const char* name, const std::string& reason) : std::runtime_error(reason), m_name(name) {}
    const char* name() const { return m_name; }

private:
    const char* m_name;
};

// Parses the XML property list of a table of contents. Only the plain property-list
// elements are understood; a document type is passed over unread, so entities declared
// there are unknown and refused. Throws DiscTocError for anything that is not a table of
// contents (not XML, nesting deeper than 32 levels, integers outside 64 bits, a missing
// "Sessions" array or session without "Track Array" and "Leadout Block").
DiscToc parseDiscToc(const std::string& text);

// Reads and parses the file; throws DiscTocError when it cannot be read (also for files
// larger than 16 MiB, which no table of contents comes near).
DiscToc readDiscToc(const std::string& path);

}  // namespace platform
