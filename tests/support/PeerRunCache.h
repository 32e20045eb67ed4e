#pragma once
// Runs of ffmpeg and ffprobe answered from a folder shared by the whole test suite
// (TONEHAVEN_PEER_CACHE) when the same program ran before with the same arguments on inputs
// of the same contents; see PeerRunCache.cpp.
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace testsupport {

class PeerRunCache {
public:
    // Looks at the command line; a line that cannot be answered from the folder is left alone.
    explicit PeerRunCache(const std::string& commandLine);
    // The earlier run's result, with its output file written again; false when there is none.
    bool lookUp(CommandResult& result) const;
    // Keeps a successful run's result and output file for the runs after it.
    void keep(const CommandResult& result) const;

private:
    bool m_usable = false;
    std::string m_folder;               // TONEHAVEN_PEER_CACHE
    std::string m_entry;                // the folder's path of this run, without its suffix
    std::vector<std::string> m_inputs;  // the words that named input files
    std::string m_output;               // ffmpeg's output, "" for ffprobe
};

}  // namespace testsupport
