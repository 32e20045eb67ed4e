// PX-CONV-7 Setting Tool: the program over the tool's library.
#include "PXCONV7ControlPanelApplication.h"

START_JUCE_APPLICATION(PXCONV7ControlPanelApplication)
