#pragma once
// The plug-in's factory, the one symbol its shared object exports. Asked for the audio server
// plug-in type it makes the plug-in object and returns the driver reference (the address of
// the pointer to the table of entry points); any other type gives null.
#include "AudioServerPlugIn.h"

extern "C" void* ItfAudioPlugIn_Create(platform::CFAllocatorRef allocator, platform::CFUUIDRef requestedTypeUUID);
