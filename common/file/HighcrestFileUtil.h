#pragma once
// The factories of the file layer: the rest of the suite never names a reader class, it
// asks for a reader of a path. Every object returned is owned by the caller and destroyed
// through its virtual destructor; every failure is a null result, never an exception.
#include <string>

#include "AudioFileWriteFactory.h"
#include "ID3v2ReadFactory.h"

class CAudioFileReadBase;
class CImageFileReadBase;

namespace HighcrestFileUtil {

// An open reader of the audio file, chosen by the path's extension (every reader for a path
// without extension; the audio-CD reader for a mounted audio CD's volume), or null.
// skipMetadata is handed to the readers whose tags are costly to read.
CAudioFileReadBase* CreateAudioFileReadObject(const std::wstring& path, bool skipMetadata);
CAudioFileReadBase* CreateAudioFileReadObject(const wchar_t* path, bool skipMetadata);

// An open reader of the audio file for taking the picture out of its tag, or null.
CAudioFileReadBase* CreateAudioFileWithAttachedPictureReadObject(const std::wstring& path);
CAudioFileReadBase* CreateAudioFileWithAttachedPictureReadObject(const wchar_t* path);

// An open picture reader for a picture path (a JPEG or PNG file, or an audio file whose tag
// holds the picture), delivering the picture's encoded bytes unchanged; or null.
CImageFileReadBase* CreateImageFileReadObject(const std::wstring& path);
CImageFileReadBase* CreateImageFileReadObject(const wchar_t* path);

// Start-up and shut-down hooks of the file layer; there is nothing to set up.
void InitializeLibraries();
void UninitializeLibraries();

}  // namespace HighcrestFileUtil
