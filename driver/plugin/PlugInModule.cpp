// The shared object the audio server loads: everything comes from the plug-in's library (the
// link asks for the factory, which draws in the rest); only the factory is exported
// (TEVO_QX_AUDIO_Plugin.map).
#include "ItfAudioPlugIn_Interface.h"
