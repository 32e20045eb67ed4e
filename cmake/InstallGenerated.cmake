# Run by `cmake --install` (cmake/Install.cmake): the files that name the install prefix. Each
# one joins the install manifest like any installed file.
set(th_prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

function(th_installed path)
  message(STATUS "Installing: ${path}")
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} "${path}" PARENT_SCOPE)
endfunction()

function(th_write path content)
  get_filename_component(folder "${path}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(WRITE "${path}" "${content}")
  th_installed("${path}")
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} PARENT_SCOPE)
endfunction()

# link name | the program under the prefix | desktop entry id
set(th_programs
  "tonehaven|lib/tonehaven/Tonehaven/Tonehaven|org.tonehaven.Tonehaven"
  "tonehaven-recording-studio|lib/tonehaven/Tonehaven Recording Studio/TonehavenRecordingStudio|org.tonehaven.RecordingStudio"
  "iloi-control-panel|lib/tonehaven/Ilo I Control Panel/Ilo I Control Panel|org.tonehaven.IloIControlPanel"
  "pxconv7-setting-tool|lib/tonehaven/PX-CONV-7 Setting Tool/PX-CONV-7 Setting Tool|org.tonehaven.PXCONV7SettingTool"
  "iloi-uninstaller|lib/tonehaven/uninstaller/uninstaller|org.tonehaven.IloIUninstaller")

foreach(entry IN LISTS th_programs)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 link)
  list(GET fields 1 program)
  list(GET fields 2 id)
  file(MAKE_DIRECTORY "${th_prefix}/bin")
  file(CREATE_LINK "../${program}" "${th_prefix}/bin/${link}" SYMBOLIC)
  th_installed("${th_prefix}/bin/${link}")
  # Quoted, since a prefix may hold spaces; inside the quotes \ " ` $ are escaped.
  set(exec "${CMAKE_INSTALL_PREFIX}/bin/${link}")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  # The desktop entry format escapes a backslash once more in a string value.
  string(REPLACE "\\" "\\\\" exec "${exec}")
  file(READ "${TH_SOURCE_DIR}/resources/desktop/${id}.desktop.in" text)
  string(REPLACE "@EXEC@" "\"${exec}\"" text "${text}")
  th_write("${th_prefix}/share/applications/${id}.desktop" "${text}")
endforeach()

file(READ "${TH_SOURCE_DIR}/resources/systemd/tonehaven-audio-server.service" unit)
string(REPLACE "ExecStart=/usr/bin/tonehaven-audio-server" "ExecStart=\"${CMAKE_INSTALL_PREFIX}/bin/tonehaven-audio-server\""
  unit "${unit}")
th_write("${th_prefix}/lib/systemd/user/tonehaven-audio-server.service" "${unit}")

th_write("${th_prefix}/lib/pkgconfig/libtonecraft.pc" "prefix=${CMAKE_INSTALL_PREFIX}
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libtonecraft
Description: Live remastering of PCM into DSD and of DSD back into PCM
Version: 1.0.3
Libs: -L\${libdir} -ltonecraft
Cflags: -I\${includedir}
")
