#include "CompressedFileReadFactory.h"

namespace HighcrestFileUtil {

// The compressed-file reader is not part of the file layer yet: until it is, the factories
// find no reader for "mp3", "m4a", "mp4" and "aac" files. When it arrives, this returns a
// new reader constructed to read metadata.
CAudioFileReadBase* CreateCompressedFileReader() { return nullptr; }

}  // namespace HighcrestFileUtil
