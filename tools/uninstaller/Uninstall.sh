#!/bin/sh
# Removes the Ilo I's software modules, and nothing else, from the install root: "/" when the
# uninstaller runs this as the administrator (the system starts it with an empty environment).
# A module that is a symbolic link loses the link, never what it points to. Exits 1 when
# something could not be removed.
set -u
root=${TONEHAVEN_INSTALL_ROOT:-/}
case $root in
    */) ;;
    *) root=$root/ ;;
esac
status=0

remove() {
    target=$root$1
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

remove "etc/udev/rules.d/70-tevo-qx-audio.rules"
remove "usr/lib/tonehaven/audio-server/plugins/TEVO_QX_AUDIO_Plugin.driver"
remove "usr/lib/tonehaven/audio-server/plugins/TEVO/Ilo Audio Device"
remove "usr/lib/tonehaven/Ilo I Control Panel"
exit $status
