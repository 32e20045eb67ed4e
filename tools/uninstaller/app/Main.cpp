// The Ilo I uninstaller: the program over the tool's library.
#include "UninstallerApplication.h"

START_JUCE_APPLICATION(UninstallerApplication)
