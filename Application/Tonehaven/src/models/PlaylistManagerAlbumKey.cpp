// The album key of the playlist manager, apart from the rest: it needs the song model, and the
// manager's thread tests build without it.
#include "PlaylistManager.h"
#include "TrackInfo.h"

namespace Tonehaven {

juce::String PlaylistManager::getAlbumSignature(const juce::File& audioFile, const juce::String& album,
                                                const juce::String& fileFormat, juce::int64 sampleRate,
                                                juce::int64 bitsPerSample)
{
    return audioFile.getParentDirectory().getFullPathName() + ":" + album + ":" + fileFormat + ":" +
           juce::String(sampleRate) + ":" + juce::String(bitsPerSample);
}

juce::String PlaylistManager::getAlbumSignature(const TrackInfo& song)
{
    return getAlbumSignature(song.getPrimaryAudioFile(), song.getText(TrackInfo::kAlbum), song.getFormatID(),
                             juce::int64(song.getSampleRate()), juce::int64(song.getBitsPerSample()));
}

juce::String PlaylistManager::getAlbumSignature(const TonehavenPlaylistRecord& record)
{
    const juce::String filePaths = juce::String::fromUTF8(record.FilePaths.data(), int(record.FilePaths.size()));
    return getAlbumSignature(TrackInfo::deserializePrimaryAudioFile(filePaths),
                             juce::String::fromUTF8(record.Album.data(), int(record.Album.size())),
                             juce::String::fromUTF8(record.FileFormat.data(), int(record.FileFormat.size())),
                             juce::int64(record.SampleRate),
                             record.BitsPerSample.isNull() ? 0 : juce::int64(record.BitsPerSample.value()));
}

}  // namespace Tonehaven
