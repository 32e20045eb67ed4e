// The recording project loader on arbitrary bytes as a project file: repair, migration, the
// song list, every getter and the text a save would write. A base name read from the file
// must never lead a track path out of the project folder.
#include <juce_core/juce_core.h>

#include "VelnaDocument.h"
#include "support/FuzzInput.h"
#include "support/FuzzTarget.h"

TH_FUZZ_TARGET(VelnaDocumentFuzz) {
    thfuzz::WithInputFile(data, size, ".thprj", [](const std::wstring& path) {
        VelnaDocument doc(juce::String(path.c_str()));
        const juce::String folder = doc.getWorkingDirectory();
        const int tracks = juce::jlimit(0, 4, doc.getNumberOfTracks());
        for (int i = 0; i < tracks; ++i) {
            const juce::String track = doc.getTrackFullpath(i);
            TH_FUZZ_CHECK(track.startsWith(folder + "/"));
            TH_FUZZ_CHECK(!track.substring(folder.length() + 1).containsChar('/'));
        }
        for (const auto& song : doc.getSongList())
            TH_FUZZ_CHECK(song->position >= 0);
        (void)doc.getGainValue();
        (void)doc.getFadeInLength();
        (void)doc.getFadeOutLength();
        (void)doc.getDCOffset(0);
        (void)doc.isValid();
        (void)doc.isChangedFromStored();
        doc.makeUndoPoint();
        doc.undo();
        (void)doc.toXmlText();
    });
}
