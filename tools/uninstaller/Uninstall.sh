#!/bin/sh
# Removes the Ilo I's software modules, and nothing else: the device rule under the install root
# ("/" when the uninstaller runs this as the administrator; the system starts it with an empty
# environment), and under the suite's install prefix the plug-in, the plug-in's folder with
# libtonecraft and the control panel with its link in bin, its desktop entry and its icon. The
# prefix is the one this script is installed under (<prefix>/lib/tonehaven/uninstaller/
# Resources/Uninstall.sh); TONEHAVEN_INSTALL_ROOT names another root, whose "usr" is then the
# prefix. A module that is a symbolic link loses the link, never what it points to. Exits 1
# when something could not be removed.
set -u
root=${TONEHAVEN_INSTALL_ROOT:-/}
case $root in
    */) ;;
    *) root=$root/ ;;
esac
prefix=${root}usr
if [ -z "${TONEHAVEN_INSTALL_ROOT:-}" ]; then
    here=$(dirname -- "$0")
    case $here in
        /*/lib/tonehaven/uninstaller/Resources)
            prefix=${here%/lib/tonehaven/uninstaller/Resources} ;;
    esac
fi
status=0

remove() {
    target=$1
    if [ -L "$target" ]; then
        rm -f -- "$target" || status=1
    elif [ -d "$target" ]; then
        rm -rf -- "$target" || status=1
    elif [ -e "$target" ]; then
        rm -f -- "$target" || status=1
    fi
    if [ -e "$target" ] || [ -L "$target" ]; then
        status=1
    fi
}

remove "${root}etc/udev/rules.d/70-tevo-qx-audio.rules"
remove "$prefix/lib/tonehaven/audio-server/plugins/TEVO_QX_AUDIO_Plugin.driver"
remove "$prefix/lib/tonehaven/audio-server/plugins/TEVO/Ilo Audio Device"
remove "$prefix/lib/tonehaven/Ilo I Control Panel"
# How the control panel is started, which would otherwise name a removed program.
remove "$prefix/bin/iloi-control-panel"
remove "$prefix/share/applications/org.tonehaven.IloIControlPanel.desktop"
remove "$prefix/share/icons/hicolor/scalable/apps/org.tonehaven.IloIControlPanel.svg"
# The maker folder the install made for the library's folder, once empty.
rmdir -- "$prefix/lib/tonehaven/audio-server/plugins/TEVO" 2>/dev/null
exit $status
