// The child of the waveform crash test: lists one audio file in the waveform list of the
// folder (or takes its row when listed) and generates its peak files through the generation
// job without end, until it is killed; the row is set back to listed before each round.
#include <cstdio>
#include <exception>

#include "import/WaveformGenerateJob.h"
#include "models/PlaylistManager.h"
#include "models/WaveformRepository.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s folder audio-file\n", argv[0]);
        return 2;
    }
    try {
        Tonehaven::PlaylistManager::setDatabaseFolder(juce::File(juce::String::fromUTF8(argv[1])));
        auto* repository = Tonehaven::WaveformRepository::getInstance();
        TonehavenWaveformListRecord record;
        if (!repository->getTable().ReadRecordForAudioFile(&record, argv[2])) {
            record.AudioFilePath = argv[2];
            repository->writeRecord(record);
        }
        for (;;) {
            // A complete row is left alone by the job: each round starts the row over.
            if (repository->readRecord(record, Poco::UInt64(record.Id)) &&
                record.WaveformFileStatus != TonehavenWaveformListRecord::kListed) {
                record.WaveformFileStatus = TonehavenWaveformListRecord::kListed;
                repository->writeRecord(record);
            }
            Tonehaven::WaveformGenerateJob job(Poco::UInt64(record.Id), nullptr);
            job.runJob();
            if (job.getError().isNotEmpty()) {
                std::fprintf(stderr, "child: %s\n", job.getError().toRawUTF8());
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        return 1;
    }
}
