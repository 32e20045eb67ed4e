#include "CompressedFileReadFactory.h"

#include "CAExtAudioFileRead.h"

namespace HighcrestFileUtil {

// MP3, AAC and ALAC go through the platform decoder; tags are always read.
CAudioFileReadBase* CreateCompressedFileReader() { return new CAExtAudioFileRead(true); }

}  // namespace HighcrestFileUtil
