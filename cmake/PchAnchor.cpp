// The one source of the libraries that build a shared precompiled header (see
// th_add_library's JUCE_PCH); it defines nothing.
