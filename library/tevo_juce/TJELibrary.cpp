// The templates of this folder live in headers. Including each of them here on its own makes
// the library build check that every header compiles without help from its includer.
#include "TJEListenerOwner.h"
#include "TJESingleton.h"
