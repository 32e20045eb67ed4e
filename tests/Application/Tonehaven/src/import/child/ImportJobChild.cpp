// The import crash test's child: imports the music folder into the playlist "Mix" of the
// library in the given folder, again and again, until it is killed.
#include <cstdio>

#include "Application/Tonehaven/src/commands/CrashChildSupport.h"
#include "import/ImportJob.h"
#include "import/ImportManager.h"
#include "models/PlaylistManager.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    crashtest::OpenLibrary(argv[1]);
    auto* manager = Tonehaven::PlaylistManager::getInstance();
    TonehavenPlaylist* mix = manager->getGroup(0)->getPlaylist("Mix");
    if (mix == nullptr)
        mix = manager->getGroup(0)->create("Mix");
    Tonehaven::ImportManager::getInstance()->holdAnalysis(true);
    for (;;) {
        Tonehaven::ImportJob job(mix, {juce::String::fromUTF8(argv[2])});
        job.runJob();
    }
}
