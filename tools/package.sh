#!/usr/bin/env bash
# Builds the release packages into build/packages/ and prints their paths:
#
#   bash tools/package.sh
#
#   patchmaker_<version>_amd64.deb             Debian package (the `release` preset)
#   patchmaker-<version>-linux-x86_64.tar.gz   the same install tree as a tarball
#   patchmaker-<version>-win64.zip             patchmaker.exe and patchinfo.exe with a
#                                              README.txt and LICENSE.txt (`windows` preset)
#   SHA256SUMS                                 their checksums: `sha256sum -c SHA256SUMS`
#
# The version is project()'s in CMakeLists.txt. Missing Debian packages are installed when run
# as root. SOURCE_DATE_EPOCH defaults to the last commit's time, so that two builds of one
# commit make the same package contents (the changelog takes its dates from NEWS).
set -euo pipefail
cd "$(dirname "$0")/.."
# The packages' folders take their permissions from the umask; packages need 0755.
umask 022
source tools/need_packages.sh

# dpkg-dev and file compute the Debian package's dependencies; MinGW-w64 builds the .exe files.
need_packages cmake ninja-build g++ zlib1g-dev libxxhash-dev dpkg-dev file \
    g++-mingw-w64-x86-64 libz-mingw-w64-dev
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}"

cmake --workflow --preset release
bash tools/build_windows.sh

rm -rf build/packages
cpack --config build/release/CPackConfig.cmake -B build/packages
cpack --config build/windows/CPackConfig.cmake -B build/packages
rm -rf build/packages/_CPack_Packages
# Names without a folder, so that the file checks the packages wherever they are copied to.
(cd build/packages && sha256sum -- *.deb *.tar.gz *.zip >SHA256SUMS)

echo
echo "Packages:"
ls -1 "$PWD"/build/packages/*.deb "$PWD"/build/packages/*.tar.gz "$PWD"/build/packages/*.zip \
    "$PWD"/build/packages/SHA256SUMS
