#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent and non-interactive; uses sudo when not run as root.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    clang libclang-rt-14-dev
    qtbase5-dev qtbase5-dev-tools qtdeclarative5-dev qtwebengine5-dev
    libqt5webchannel5-dev qtmultimedia5-dev libqt5sql5-sqlite libqt5svg5-dev
    qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-controls
    qml-module-qtquick-controls2 qml-module-qtquick-dialogs qml-module-qtquick-layouts
    qml-module-qtquick-localstorage qml-module-qtmultimedia qml-module-qtwebengine
    qml-module-qtwebchannel qml-module-qt-labs-folderlistmodel qml-module-qt-labs-settings
    qml-module-qtquick-privatewidgets qml-module-qzxing
    libquazip1-qt5-dev libqzxing-dev
    zlib1g-dev libsqlite3-dev
    libisal-dev
    libbenchmark-dev libgtest-dev
    xvfb xauth x11-utils imagemagick
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    zip unzip python3 procps libx11-dev
    poppler-utils iproute2 util-linux
    libqt5multimedia5-plugins pulseaudio gstreamer1.0-plugins-bad gstreamer1.0-tools zint
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all packages present"
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
