#!/usr/bin/env bash
# Installs what bench_download needs beside the build: curl and nginx (the benchmark runs nginx
# itself, on a loopback port with a configuration in a temporary folder; the system's service is
# neither configured nor started).
set -euo pipefail
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get install -y --no-install-recommends curl nginx-light
