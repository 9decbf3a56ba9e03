#!/usr/bin/env bash
# An example, for a Gradescope programming assignment: zip this file and
# run_autograder with the source archive that `cmake --workflow --preset
# package` makes (fork-demos-VERSION.tar.xz), the three at the zip's top,
# and upload it as the autograder, on the Ubuntu 24.04 image (CMake 3.25 or
# later). Gradescope runs this once, as root, when it builds the image:
# it builds fork-demos-grade from that archive. CI runs both scripts on a
# sample submission, under a folder that AUTOGRADER names.
set -euo pipefail
root=${AUTOGRADER:-/autograder}
apt-get install -y cmake ninja-build g++ libseccomp-dev pkg-config xz-utils
cd "$root/source"
mkdir -p fork-demos
tar -xJf fork-demos-*.tar.xz --strip-components=1 -C fork-demos
cmake -S fork-demos -B grader -G Ninja -DBUILD_TESTING=OFF
cmake --build grader --target fork-demos-grade
