#pragma once
#include "AudioFileWriteBase.h"

// Base of the PCM file writers.
class CPcmFileWriteBase : public CAudioFileWriteBase {};
