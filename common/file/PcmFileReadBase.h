#pragma once
#include "AudioFileReadBase.h"

// Base of the PCM file readers.
class CPcmFileReadBase : public CAudioFileReadBase {};
