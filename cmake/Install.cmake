# What `cmake --install build --prefix P` lays out besides the programs' own folders (each
# program's CMakeLists.txt installs itself under P/lib/tonehaven/<program>/, the audio server in
# P/bin, the plug-in and its libtonecraft under P/lib/tonehaven/audio-server/plugins, libtonecraft
# with its header in P/lib and P/include):
# - P/bin: a link to every program with a window, the names the desktop entries start;
# - libtonecraft's pkg-config file;
# - a desktop entry and an icon for each program with a window, the MIME types of song lists
#   (".thsl", opened by Tonehaven) and recording projects (".thprj", the Recording Studio);
# - the systemd user unit that starts the audio server at login.
# The generated files name the prefix given to `cmake --install`, so they are written at install
# time (cmake/InstallGenerated.cmake). DESTDIR is honoured.
foreach(id org.tonehaven.Tonehaven org.tonehaven.RecordingStudio org.tonehaven.IloIControlPanel
    org.tonehaven.PXCONV7SettingTool org.tonehaven.IloIUninstaller)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/${id}.svg DESTINATION share/icons/hicolor/scalable/apps)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/org.tonehaven.mime.xml DESTINATION share/mime/packages)
install(CODE "set(TH_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/InstallGenerated.cmake\")")
