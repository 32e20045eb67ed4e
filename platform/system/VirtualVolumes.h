#pragma once
// Volumes that the system shows without a mounted file system: a disc layer lists the audio
// CDs in its drives by their volume names (folder names under the volumes root that need not
// exist). mountedVolumes() lists them with the root's folders, and a running VolumeWatcher
// reports them as they come and go (it compares them every two seconds). The source is asked
// often, so it answers from what it knows rather than by waiting for hardware. None by default.
#include <functional>
#include <string>
#include <vector>

namespace platform {

using VirtualVolumeSource = std::function<std::vector<std::string>()>;
void setVirtualVolumeSource(VirtualVolumeSource source);

// The names the source gives now, sorted, without names that could leave the root.
std::vector<std::string> virtualVolumeNames();

}  // namespace platform
