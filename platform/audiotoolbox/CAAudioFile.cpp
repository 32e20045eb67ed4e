#include "platform/audiotoolbox/CAAudioFile.h"

namespace platform {

CAAudioFile::~CAAudioFile() { Abandon(); }

void CAAudioFile::Release() noexcept {
    mAudioFile = nullptr;
    mExtAudioFile = nullptr;
    mFileDataFormat = AudioStreamBasicDescription();
    mClientDataFormat = AudioStreamBasicDescription();
    mFileChannelLayout = CAAudioChannelLayout();
    mClientChannelLayout = CAAudioChannelLayout();
}

void CAAudioFile::CreateNew(const FSRef& parentDir, const std::string& fileName, AudioFileTypeID fileType,
                            const AudioStreamBasicDescription& dataFormat, const AudioChannelLayout* layout) {
    Abandon();
    OSStatus s = noErr;
    // The name is one component: it must not lead out of the folder.
    if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." || fileName == "..")
        s = kAudio_ParamError;
    std::string path = parentDir.path;
    if (path.empty() || path.back() != '/') path += '/';
    path += fileName;
    AudioFileID file = nullptr;
    if (s == noErr) s = AudioFileCreateWithURL(path.c_str(), fileType, &dataFormat, kAudioFileFlags_EraseFile, &file);
    CAXException::ThrowIfError(s, "ExtAudioFileCreateWithURL failed");

    ExtAudioFileRef ext = nullptr;
    s = ExtAudioFileWrapAudioFileID(file, true, &ext);
    if (s != noErr) {
        AudioFileDiscard(file);
        throw CAXException("ExtAudioFileWrapAudioFileID failed", s);
    }
    mAudioFile = file;
    mExtAudioFile = ext;
    UInt32 size = sizeof mFileDataFormat;
    if (ExtAudioFileGetProperty(ext, kExtAudioFileProperty_FileDataFormat, &size, &mFileDataFormat) != noErr)
        mFileDataFormat = dataFormat;
    if (layout != nullptr) SetFileChannelLayout(CAAudioChannelLayout(layout->mChannelLayoutTag));
}

void CAAudioFile::SetFileChannelLayout(const CAAudioChannelLayout& layout) {
    const OSStatus s = IsOpen() ? ExtAudioFileSetProperty(mExtAudioFile, kExtAudioFileProperty_FileChannelLayout,
                                                          layout.Size(), &layout.Layout())
                                : kAudioFileNotOpenError;
    CAXException::ThrowIfError(s, "Couldn't set file's channel layout");
    mFileChannelLayout = layout;
}

void CAAudioFile::SetClientFormat(const AudioStreamBasicDescription& format, const CAAudioChannelLayout* layout) {
    OSStatus s = IsOpen() ? ExtAudioFileSetProperty(mExtAudioFile, kExtAudioFileProperty_ClientDataFormat, sizeof format, &format)
                          : kAudioFileNotOpenError;
    CAXException::ThrowIfError(s, "Couldn't set client format");
    mClientDataFormat = format;
    if (layout != nullptr) {
        s = ExtAudioFileSetProperty(mExtAudioFile, kExtAudioFileProperty_ClientChannelLayout, layout->Size(), &layout->Layout());
        CAXException::ThrowIfError(s, "Couldn't set client channel layout");
        mClientChannelLayout = *layout;
    }
}

void CAAudioFile::Write(UInt32 numberFrames, const AudioBufferList* data) {
    const OSStatus s = IsOpen() ? ExtAudioFileWrite(mExtAudioFile, numberFrames, data) : kAudioFileNotOpenError;
    CAXException::ThrowIfError(s, "Couldn't write audio file");
}

AudioConverterRef CAAudioFile::GetConverter() const {
    if (!IsOpen()) return nullptr;
    AudioConverterRef converter = nullptr;
    UInt32 size = sizeof converter;
    if (ExtAudioFileGetProperty(mExtAudioFile, kExtAudioFileProperty_AudioConverter, &size, &converter) != noErr)
        return nullptr;
    return converter;
}

void CAAudioFile::Close() {
    if (!IsOpen()) return;
    AudioFileID file = mAudioFile;
    const OSStatus disposed = ExtAudioFileDispose(mExtAudioFile);
    Release();
    if (disposed != noErr) {
        // The encoder failed: the file is incomplete and must not replace anything.
        AudioFileDiscard(file);
        throw CAXException("ExtAudioFileClose failed", disposed);
    }
    CAXException::ThrowIfError(AudioFileClose(file), "AudioFileClose failed");
}

void CAAudioFile::Abandon() noexcept {
    if (!IsOpen()) return;
    AudioFileID file = mAudioFile;
    ExtAudioFileDispose(mExtAudioFile);
    Release();
    AudioFileDiscard(file);
}

}  // namespace platform
