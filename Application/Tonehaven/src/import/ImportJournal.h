#pragma once
// Remembers the imports that are under way, so that the start after a crash can tell what an
// interrupted import left out and offer it again. Each import job writes one record (its paths)
// into a folder of the per-user folder before it reads anything, and removes it when it ends
// for any reason of its own (done, cancelled, refused, the program quitting). A record found
// at start-up therefore belongs to an import that a crash cut short.
//
// A record is written under a name no reader takes and then renamed, so a kill while it is
// written leaves either no record or a whole one. Paths are kept as their bytes.
#include <juce_core/juce_core.h>

#include <set>
#include <string>
#include <vector>

namespace Tonehaven {

class ImportJournal {
public:
    // The journal's folder: "Unfinished Imports" in the library's folder.
    static juce::File folder();

    // Writes a record of the paths; returns its path (empty when it could not be written: the
    // import then goes on unrecorded).
    static std::string record(const juce::StringArray& paths);
    // Removes a record written by record().
    static void forget(const std::string& recordPath);

    // The paths of every record in the folder, in the order the records hold them (records in
    // name order), each once; records receives the records' own paths.
    static juce::StringArray readAll(std::vector<std::string>* records = nullptr);
    // Removes the records, and every record cut short by a kill while it was written.
    static void forgetAll(const std::vector<std::string>& records);

    // The audio files an import of the paths would offer to the readers (folders walked as the
    // import walks them, hidden names left out, only files whose extension is importable audio)
    // that are not among the library's files.
    static juce::StringArray notImported(const juce::StringArray& paths, const std::set<std::string>& libraryFiles);
    // The audio files of every song of the library, as their paths' bytes.
    static std::set<std::string> libraryFiles();

    // After a crash: counts the audio files that the interrupted imports (the records found)
    // did not bring into the library, says how many in "Import/Message", and asks whether to
    // import them again (from the message loop, once the start-up is done). The records go
    // once asked. Returns that count (0: nothing said or asked).
    static int offerUnfinishedImports();
};

}  // namespace Tonehaven
