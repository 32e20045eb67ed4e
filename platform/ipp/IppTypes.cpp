// Keeps the library non-empty while its families arrive one by one.
#include "IppTypes.h"

namespace platform::ipp {
int LayerVersion() { return 1; }
}  // namespace platform::ipp
