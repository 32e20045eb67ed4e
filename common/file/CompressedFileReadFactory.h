#pragma once

class CAudioFileReadBase;

namespace HighcrestFileUtil {

// A new, unopened reader of compressed files (MP3, AAC, ALAC in "mp3", "m4a", "mp4" and
// "aac" files) that reads their metadata whatever the skip flag says; null when this build
// has no such reader, and the reader factories then pass over that candidate.
CAudioFileReadBase* CreateCompressedFileReader();

}  // namespace HighcrestFileUtil
