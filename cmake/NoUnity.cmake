# Sources compiled on their own rather than in a unity batch (see th_unity): each defines
# file-local names (constants, helpers, fixtures) or macros that another source of its target
# also defines, so the two cannot share one translation unit, or that a later source of its batch
# would bind to in place of a shared one (scripts/unity-check lists those). Paths from the
# project root.
set(TH_NO_UNITY_SOURCES
)
