#!/bin/sh
# Removes the Ilo I's software modules, and nothing else, from the install root: "/" when the
# uninstaller runs this as the administrator (the system starts it with an empty environment).
# Each module's folder is resolved (links followed, as the file system would) before anything
# is removed; a module whose folder leads out of the install root is refused and left alone.
# A module that is a symbolic link loses the link, never what it points to. Exits 1 when
# something could not be removed or was refused.
set -u
root=${TONEHAVEN_INSTALL_ROOT:-/}
# The root itself as the file system names it.
if ! real_root=$(cd -P -- "$root" 2>/dev/null && pwd -P); then
    echo "Uninstall.sh: the install root $root cannot be reached" >&2
    exit 1
fi
case $real_root in
    */) ;;
    *) real_root=$real_root/ ;;
esac
status=0

remove() {
    folder=${1%/*}
    name=${1##*/}
    # The folder the module lies in, every link on the way resolved.
    if ! real_folder=$(cd -P -- "$real_root$folder" 2>/dev/null && pwd -P); then
        # No folder, no module; one that is there but cannot be entered is a failure.
        if [ -e "$real_root$folder" ]; then
            echo "Uninstall.sh: cannot enter $real_root$folder" >&2
            status=1
        fi
        return
    fi
    case $real_folder/ in
        "$real_root"*) ;;
        *)
            echo "Uninstall.sh: refused: $1 lies in $real_folder, outside the install root $real_root" >&2
            status=1
            return
            ;;
    esac
    target=$real_folder/$name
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
