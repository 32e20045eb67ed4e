# JUCE 7 from Debian, compiled once into the static library juce_modules that
# every target links. Debian strips JUCE's bundled FLAC, Ogg/Vorbis, zlib, PNG and
# JPEG code, so the system libraries stand in for them.
find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(JUCE_SYSDEPS REQUIRED IMPORTED_TARGET
  flac ogg vorbis vorbisenc vorbisfile alsa freetype2 fontconfig libpng libjpeg zlib x11)

add_library(juce_modules STATIC)
target_link_libraries(juce_modules PRIVATE
  juce::juce_core
  juce::juce_events
  juce::juce_data_structures
  juce::juce_audio_basics
  juce::juce_audio_formats
  juce::juce_audio_devices
  juce::juce_graphics
  juce::juce_gui_basics)
set(TONEHAVEN_JUCE_DEFINES
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=1
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_USE_CURL=0
  JUCE_WEB_BROWSER=0
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_INCLUDE_FLAC_CODE=0
  JUCE_INCLUDE_OGGVORBIS_CODE=0
  JUCE_INCLUDE_ZLIB_CODE=0
  JUCE_INCLUDE_PNGLIB_CODE=0
  JUCE_INCLUDE_JPEGLIB_CODE=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_JACK=0)
target_compile_definitions(juce_modules PUBLIC ${TONEHAVEN_JUCE_DEFINES})
target_include_directories(juce_modules SYSTEM PUBLIC /usr/share/juce/modules)
target_link_libraries(juce_modules PUBLIC PkgConfig::JUCE_SYSDEPS Threads::Threads ${CMAKE_DL_LIBS} rt)
find_package(Threads REQUIRED)
# JUCE's own sources produce many warnings that are not ours to fix. Their debug information
# goes without variable-tracking assignments (with GCC, a fifth of their compile time): lines,
# types and locals stay, and debug options never change the code generated.
target_compile_options(juce_modules PRIVATE -w $<$<CXX_COMPILER_ID:GNU>:-fno-var-tracking-assignments>)

# OpenGL drawing (juce_opengl and juce_gui_extra, which it needs) in a library of its own,
# linked only where a window draws through it, so that juce_modules and everything that links
# it stay as they are. Only these two modules' sources are compiled here, with juce_modules'
# settings and the modules' own definitions (linking the module targets would compile
# juce_core and the rest a second time).
find_package(OpenGL REQUIRED)
add_library(juce_opengl_modules STATIC
  /usr/share/juce/modules/juce_gui_extra/juce_gui_extra.cpp
  /usr/share/juce/modules/juce_opengl/juce_opengl.cpp)
foreach(module juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats
    juce_audio_devices juce_graphics juce_gui_basics juce_gui_extra juce_opengl)
  target_compile_definitions(juce_opengl_modules PRIVATE
    $<TARGET_PROPERTY:juce::${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()
target_link_libraries(juce_opengl_modules PUBLIC juce_modules OpenGL::GL)
target_compile_options(juce_opengl_modules PRIVATE -w $<$<CXX_COMPILER_ID:GNU>:-fno-var-tracking-assignments>)
