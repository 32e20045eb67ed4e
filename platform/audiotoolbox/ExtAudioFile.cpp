// The entry points of the extended audio file and audio file services.
#include <map>
#include <memory>
#include <mutex>

#include "platform/audiotoolbox/AudioToolbox.h"
#include "platform/audiotoolbox/ExtAudioFileRead.h"
#include "platform/audiotoolbox/ExtAudioFileWrite.h"

namespace platform {

namespace {

std::mutex g_faultLock;
std::map<AudioFilePropertyID, OSStatus> g_propertyFaults;

bool PropertyFault(AudioFilePropertyID propertyID, OSStatus* status) {
    std::lock_guard<std::mutex> guard(g_faultLock);
    const auto it = g_propertyFaults.find(propertyID);
    if (it == g_propertyFaults.end()) return false;
    *status = it->second;
    return true;
}

}  // namespace

void AudioFileSimulatePropertyFault(AudioFilePropertyID propertyID, OSStatus status) {
    std::lock_guard<std::mutex> guard(g_faultLock);
    if (status == noErr) g_propertyFaults.erase(propertyID);
    else g_propertyFaults[propertyID] = status;
}

OSStatus ExtAudioFileOpenURL(const char* path, ExtAudioFileRef* outExtAudioFile) {
    if (outExtAudioFile == nullptr) return kAudio_ParamError;
    *outExtAudioFile = nullptr;
    auto reader = std::make_unique<ExtAudioFileReader>();
    const OSStatus s = reader->Open(path);
    if (s != noErr) return s;
    *outExtAudioFile = reader.release();
    return noErr;
}

OSStatus ExtAudioFileCreateWithURL(const char* path, AudioFileTypeID fileType, const AudioStreamBasicDescription* streamDesc,
                                   const AudioChannelLayout* channelLayout, UInt32 flags, ExtAudioFileRef* outExtAudioFile) {
    if (outExtAudioFile == nullptr || streamDesc == nullptr) return kAudio_ParamError;
    *outExtAudioFile = nullptr;
    auto file = std::make_unique<AudioFileWriteObject>();
    const OSStatus s = file->Create(path, fileType, *streamDesc, flags);
    if (s != noErr) return s;
    file->SetOwnedByExtAudioFile();
    auto writer = std::make_unique<ExtAudioFileWriter>(file.release(), true);
    if (channelLayout != nullptr) {
        const OSStatus l = writer->SetProperty(kExtAudioFileProperty_FileChannelLayout, sizeof(AudioChannelLayout), channelLayout);
        if (l != noErr) return l;
    }
    *outExtAudioFile = writer.release();
    return noErr;
}

OSStatus ExtAudioFileWrapAudioFileID(AudioFileID fileID, Boolean forWriting, ExtAudioFileRef* outExtAudioFile) {
    if (outExtAudioFile == nullptr || fileID == nullptr) return kAudio_ParamError;
    *outExtAudioFile = nullptr;
    // Wrapping serves files created here for encoding.
    if (!forWriting || !fileID->IsForWriting()) return kAudioFileOperationNotSupportedError;
    auto* file = static_cast<AudioFileWriteObject*>(fileID);
    if (file->Started()) return kExtAudioFileError_InvalidOperationOrder;
    *outExtAudioFile = new ExtAudioFileWriter(file, false);
    return noErr;
}

OSStatus ExtAudioFileDispose(ExtAudioFileRef extAudioFile) {
    if (extAudioFile == nullptr) return kAudio_ParamError;
    const OSStatus s = extAudioFile->Finish();
    delete extAudioFile;
    return s;
}

OSStatus ExtAudioFileGetProperty(ExtAudioFileRef extAudioFile, ExtAudioFilePropertyID propertyID, UInt32* ioPropertyDataSize,
                                 void* outPropertyData) {
    if (extAudioFile == nullptr) return kAudio_ParamError;
    return extAudioFile->GetProperty(propertyID, ioPropertyDataSize, outPropertyData);
}

OSStatus ExtAudioFileSetProperty(ExtAudioFileRef extAudioFile, ExtAudioFilePropertyID propertyID, UInt32 propertyDataSize,
                                 const void* propertyData) {
    if (extAudioFile == nullptr) return kAudio_ParamError;
    return extAudioFile->SetProperty(propertyID, propertyDataSize, propertyData);
}

OSStatus ExtAudioFileRead(ExtAudioFileRef extAudioFile, UInt32* ioNumberFrames, AudioBufferList* ioData) {
    if (extAudioFile == nullptr) return kAudio_ParamError;
    return extAudioFile->Read(ioNumberFrames, ioData);
}

OSStatus ExtAudioFileWrite(ExtAudioFileRef extAudioFile, UInt32 numberFrames, const AudioBufferList* ioData) {
    if (extAudioFile == nullptr) return kAudio_ParamError;
    return extAudioFile->Write(numberFrames, ioData);
}

OSStatus ExtAudioFileSeek(ExtAudioFileRef extAudioFile, SInt64 frameOffset) {
    if (extAudioFile == nullptr) return kAudio_ParamError;
    return extAudioFile->Seek(frameOffset);
}

OSStatus ExtAudioFileTell(ExtAudioFileRef extAudioFile, SInt64* outFrameOffset) {
    if (extAudioFile == nullptr) return kAudio_ParamError;
    return extAudioFile->Tell(outFrameOffset);
}

OSStatus AudioFileCreateWithURL(const char* path, AudioFileTypeID fileType, const AudioStreamBasicDescription* format,
                                UInt32 flags, AudioFileID* outAudioFile) {
    if (outAudioFile == nullptr || format == nullptr) return kAudio_ParamError;
    *outAudioFile = nullptr;
    auto file = std::make_unique<AudioFileWriteObject>();
    const OSStatus s = file->Create(path, fileType, *format, flags);
    if (s != noErr) return s;
    *outAudioFile = file.release();
    return noErr;
}

OSStatus AudioFileClose(AudioFileID audioFile) {
    if (audioFile == nullptr) return kAudio_ParamError;
    // The audio file under an extended audio file that opened or created it is that one's.
    if (!audioFile->IsForWriting() || static_cast<AudioFileWriteObject*>(audioFile)->OwnedByExtAudioFile())
        return kAudioFileOperationNotSupportedError;
    const OSStatus s = audioFile->Close();
    delete audioFile;
    return s;
}

OSStatus AudioFileDiscard(AudioFileID audioFile) {
    if (audioFile == nullptr) return kAudio_ParamError;
    if (!audioFile->IsForWriting() || static_cast<AudioFileWriteObject*>(audioFile)->OwnedByExtAudioFile())
        return kAudioFileOperationNotSupportedError;
    // A file destroyed without being closed removes what it wrote.
    delete audioFile;
    return noErr;
}

OSStatus AudioFileGetProperty(AudioFileID audioFile, AudioFilePropertyID propertyID, UInt32* ioDataSize, void* outPropertyData) {
    if (audioFile == nullptr) return kAudio_ParamError;
    OSStatus fault = noErr;
    if (PropertyFault(propertyID, &fault)) return fault;
    return audioFile->GetProperty(propertyID, ioDataSize, outPropertyData);
}

OSStatus AudioFileSetProperty(AudioFileID audioFile, AudioFilePropertyID propertyID, UInt32 dataSize, const void* propertyData) {
    if (audioFile == nullptr) return kAudio_ParamError;
    return audioFile->SetProperty(propertyID, dataSize, propertyData);
}

}  // namespace platform
