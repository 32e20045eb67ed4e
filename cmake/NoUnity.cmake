# Sources compiled on their own rather than in a unity batch (see th_unity): for a source whose
# file-local names or macros cannot be kept from the other sources of its batch. Few are needed:
# each test source keeps its own code in a namespace named after its file, and the library
# sources give their file-local helpers and constants names of their own, so nothing one source
# declares reaches a later source of its batch (scripts/unity-check lists what would). Paths from
# the project root.
set(TH_NO_UNITY_SOURCES
  # includes Xlib, whose macros (KeyPress, Bool, None, Status...) would rename later sources' names
  tests/support/XErrorSupport.cpp
)
