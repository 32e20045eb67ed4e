#include "CriticalSection.h"
