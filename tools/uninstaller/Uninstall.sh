#!/bin/sh
# Removes the Ilo I's software modules, and nothing else: the device rule under the install root
# ("/" when the uninstaller runs this as the administrator; the system starts it with an empty
# environment), and under the suite's install prefix the plug-in, the plug-in's folder with
# libtonecraft and the control panel with its link in bin, its desktop entry and its icon. The
# prefix is the one this script is installed under (<prefix>/lib/tonehaven/uninstaller/
# Resources/Uninstall.sh); TONEHAVEN_INSTALL_ROOT names another root, whose "usr" is then the
# prefix. Each module's folder is resolved (links followed, as the file system would) before
# anything is removed; a module whose folder leads out of the root (or out of the prefix the
# script lies under) is refused and left alone. A module that is a symbolic link loses the
# link, never what it points to. Exits 1 when something could not be removed or was refused.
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
# The prefix's modules are named from a base folder that they must not leave: the root (the
# prefix being its "usr"), or the prefix this script is installed under.
prefix_base=$real_root
prefix_path=usr/
if [ -z "${TONEHAVEN_INSTALL_ROOT:-}" ]; then
    here=$(dirname -- "$0")
    case $here in
        /*/lib/tonehaven/uninstaller/Resources)
            if real_prefix=$(cd -P -- "${here%/lib/tonehaven/uninstaller/Resources}" 2>/dev/null && pwd -P); then
                case $real_prefix in
                    */) prefix_base=$real_prefix ;;
                    *) prefix_base=$real_prefix/ ;;
                esac
                prefix_path=
            fi
            ;;
    esac
fi
status=0

# remove BASE PATH: removes BASE/PATH (BASE a resolved folder ending in "/"), refusing it when
# the folder PATH lies in resolves outside BASE.
remove() {
    base=$1
    folder=${2%/*}
    name=${2##*/}
    # The folder the module lies in, every link on the way resolved.
    if ! real_folder=$(cd -P -- "$base$folder" 2>/dev/null && pwd -P); then
        # No folder, no module; one that is there but cannot be entered is a failure.
        if [ -e "$base$folder" ]; then
            echo "Uninstall.sh: cannot enter $base$folder" >&2
            status=1
        fi
        return
    fi
    case $real_folder/ in
        "$base"*) ;;
        *)
            echo "Uninstall.sh: refused: $2 lies in $real_folder, outside $base" >&2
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

remove "$real_root" "etc/udev/rules.d/70-tevo-qx-audio.rules"
remove "$prefix_base" "${prefix_path}lib/tonehaven/audio-server/plugins/TEVO_QX_AUDIO_Plugin.driver"
remove "$prefix_base" "${prefix_path}lib/tonehaven/audio-server/plugins/TEVO/Ilo Audio Device"
remove "$prefix_base" "${prefix_path}lib/tonehaven/Ilo I Control Panel"
# How the control panel is started, which would otherwise name a removed program.
remove "$prefix_base" "${prefix_path}bin/iloi-control-panel"
remove "$prefix_base" "${prefix_path}share/applications/org.tonehaven.IloIControlPanel.desktop"
remove "$prefix_base" "${prefix_path}share/icons/hicolor/scalable/apps/org.tonehaven.IloIControlPanel.svg"
# The maker folder the install made for the library's folder, once empty.
if real_plugins=$(cd -P -- "$prefix_base${prefix_path}lib/tonehaven/audio-server/plugins" 2>/dev/null && pwd -P); then
    case $real_plugins/ in
        "$prefix_base"*) rmdir -- "$real_plugins/TEVO" 2>/dev/null ;;
    esac
fi
exit $status
