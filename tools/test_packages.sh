#!/usr/bin/env bash
# Builds the release packages with tools/package.sh and checks them the way a user meets them:
#
#   bash tools/test_packages.sh
#
# - the .deb, unpacked with dpkg-deb -x into a temporary root: its patchmaker packs a copy of
#   sample/, its patchinfo verifies the result, both print NAME VERSION first for --version,
#   its man pages render with man -l and pass mandoc -T lint, its bash completion answers as
#   tools/test_completion.sh expects, and `lintian -I --pedantic` shows no tag but the
#   overridden spelling of the transcript;
# - SHA256SUMS lists each package, and sha256sum -c passes;
# - the static .tar.gz holds the .deb's documents, byte for byte, a README at its top, and
#   programs that `file` and `readelf -d` show linked statically (no interpreter, no NEEDED
#   entry, no versioned glibc symbol); as root they pack sample/ in an empty chroot;
# - `cmake --install` of the release build gives a prefix that works on its own;
# - the Windows zip holds exactly the two programs, two CR LF text files and the CR LF drop
#   target "Make patch.bat" (tools/test_launcher.sh tests what it does), and its
#   patchmaker.exe, run under Wine on another copy of sample/, writes the same patch file and
#   transcript as the Linux program, and its patchinfo.exe verifies that file; both .exe files
#   ask for ASLR (64-bit) and DEP, and carry a version resource (product, description,
#   version, copyright) and a manifest (asInvoker, Windows 10/11, long paths, UTF-8).
# Set PATCHMAKER_KEEP_TEMP=1 to keep the temporary folder. CI runs this after the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/need_packages.sh

need_packages lintian man-db mandoc unzip wine64
bash tools/package.sh

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

tmp=$(mktemp -d)
wine_server=""
cleanup() {
    if [ -n "$wine_server" ]; then
        WINEPREFIX="$wine_prefix" "$wine_server" -k 2>/dev/null || true
    fi
    if [ -n "${PATCHMAKER_KEEP_TEMP:-}" ]; then
        echo "Kept $tmp"
    else
        rm -rf "$tmp"
    fi
}
trap cleanup EXIT

version=$(sed -n "s/^CMAKE_PROJECT_VERSION:STATIC=//p" build/release/CMakeCache.txt)
deb=build/packages/patchmaker_${version}_amd64.deb
tarball=build/packages/patchmaker-${version}-linux-x86_64-static.tar.gz
zip=build/packages/patchmaker-${version}-win64.zip
for package in "$deb" "$tarball" "$zip"; do
    [ -f "$package" ] || fail "no package $package for version $version"
done
[ "$failures" -eq 0 ] || exit 1
# Every package, and nothing else, is listed, and each one's bytes match.
(cd build/packages && sha256sum --strict -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
[ "$(cut -d ' ' -f 3 build/packages/SHA256SUMS | LC_ALL=C sort | tr '\n' ' ')" = \
    "$(cd build/packages && ls -1 -- *.deb *.tar.gz *.zip | LC_ALL=C sort | tr '\n' ' ')" ] ||
    fail "SHA256SUMS does not list exactly the packages"

# Runs a program in a fresh copy of sample/ and keeps its transcript and exit status beside it.
# run_on_sample NAME PROGRAM [LAUNCHER...]
run_on_sample() {
    local name=$1
    shift
    mkdir -p "$tmp/$name"
    cp -R sample/. "$tmp/$name/"
    local status=0
    (cd "$tmp/$name" && "$@" >"$tmp/$name.out" 2>"$tmp/$name.err") || status=$?
    [ "$status" -eq 0 ] || fail "$name: exit status $status"
    [ -f "$tmp/$name/patch000.dat" ] || fail "$name: no patch000.dat"
    [ ! -e "$tmp/$name/00000000.tmp" ] || fail "$name: 00000000.tmp left behind"
}

echo
echo "== Debian package"
dpkg-deb -x "$deb" "$tmp/root"
expected_tree="usr/bin/patchinfo
usr/bin/patchmaker
usr/share/bash-completion/completions/patchinfo
usr/share/bash-completion/completions/patchmaker
usr/share/doc/patchmaker/NEWS.gz
usr/share/doc/patchmaker/README.md
usr/share/doc/patchmaker/changelog.gz
usr/share/doc/patchmaker/copyright
usr/share/lintian/overrides/patchmaker
usr/share/man/man1/patchinfo.1.gz
usr/share/man/man1/patchmaker.1.gz"
tree=$(cd "$tmp/root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$tree" = "$expected_tree" ] || fail "the package holds: $tree"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
dpkg-deb -f "$deb" Depends | grep -q 'zlib1g' || fail "computed dependencies lack zlib1g"

# The changelog is NEWS's, newest release first, and dpkg reads it.
# dpkg-parsechangelog finds nothing in a pipe (<(zcat ...)), so it is given a file.
zcat "$tmp/root/usr/share/doc/patchmaker/changelog.gz" >"$tmp/changelog"
[ "$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)" = "$version" ] ||
    fail "the changelog's newest entry is not $version"
zcat "$tmp/root/usr/share/doc/patchmaker/NEWS.gz" | cmp -s - NEWS || fail "NEWS.gz is not NEWS"

bash tools/test_completion.sh "$tmp/root/usr/share/bash-completion/completions" ||
    fail "bash completion"

# The user's README, with the version filled in, not the developers' one with its presets.
readme=$tmp/root/usr/share/doc/patchmaker/README.md
head -n 1 "$readme" | grep -qx "patchmaker $version" || fail "README.md does not name $version"
grep -q "patchmaker --check --paths paths.txt" "$readme" || fail "README.md lacks the workflow"
! grep -q "cmake --preset" "$readme" || fail "README.md is the developers' README"

run_on_sample linux "$tmp/root/usr/bin/patchmaker"
grep -qx "All Done" "$tmp/linux.out" || fail "linux: the transcript does not end its run"
entry_count=$(find sample -type f | wc -l)
verified=$("$tmp/root/usr/bin/patchinfo" verify "$tmp/linux/patch000.dat") ||
    fail "patchinfo verify: exit status $?"
[ "$verified" = "$tmp/linux/patch000.dat: OK, $entry_count entries" ] ||
    fail "patchinfo verify says: $verified"
# Scripts read NAME VERSION from the first line of --version; the license is named below it.
for program in patchmaker patchinfo; do
    "$tmp/root/usr/bin/$program" --version >"$tmp/$program.version"
    [ "$(head -n 1 "$tmp/$program.version")" = "$program $version" ] ||
        fail "$program --version does not start with '$program $version'"
    grep -qx "License: MIT <https://opensource.org/license/mit>" "$tmp/$program.version" ||
        fail "$program --version names no license"
done

for page in patchmaker patchinfo; do
    file=$tmp/root/usr/share/man/man1/$page.1.gz
    # The same switches lintian uses to find what man would complain about.
    if ! LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" >"$tmp/$page.man" \
        2>"$tmp/$page.man.err" || [ -s "$tmp/$page.man.err" ]; then
        fail "man -l $page: $(cat "$tmp/$page.man.err")"
    fi
    grep -q "^NAME" "$tmp/$page.man" || fail "man -l $page: no NAME section"
    grep -q "patchmaker $version" "$tmp/$page.man" || fail "man -l $page: no version $version"
    lint=$(mandoc -T lint "$file" 2>&1) || fail "mandoc -T lint $page: $lint"
done

# Any tag fails the check, information and pedantic ones too, but the one the package overrides
# (doc/lintian-overrides says why). An override that stops matching shows up as a tag itself.
# The hardening tags (bind-now, fortify, PIE) and a stray .comment section are among them.
# Its "N:" lines are the override's comment; its complaint about running as root goes to stderr.
lint=$(lintian -I --pedantic --show-overrides "$deb") || fail "lintian: exit status $?"
echo "lintian -I --pedantic --show-overrides:"
echo "$lint"
tags=$(grep -v '^N: ' <<<"$lint" || true)
[ "$tags" = "O: patchmaker: spelling-error-in-binary Succesfully Successfully [usr/bin/patchmaker]" ] ||
    fail "lintian shows tags beyond the transcript's own spelling"

echo
echo "== static tarball"
mkdir -p "$tmp/tarball"
tar -xzf "$tarball" -C "$tmp/tarball"
top=$tmp/tarball/patchmaker-${version}-linux-x86_64-static
# The .deb's tree without lintian's file, and a README at the top. The documents are the
# .deb's, byte for byte; the programs are another build.
tar_tree=$(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
expected_tar=$( (echo README; grep -v '^usr/share/lintian/' <<<"$expected_tree" |
    sed 's|^usr/||') | LC_ALL=C sort)
[ "$tar_tree" = "$expected_tar" ] || fail "the tarball holds: $tar_tree"
while read -r path; do
    case $path in
    README | bin/*) ;;
    *) cmp -s "$tmp/root/usr/$path" "$top/$path" || fail "tarball: $path differs from the .deb's" ;;
    esac
done <<<"$expected_tar"
head -n 1 "$top/README" | grep -qx "patchmaker $version for any x86-64 Linux" ||
    fail "the tarball's README does not name $version"
# Portable: no interpreter and no shared library, so any x86-64 Linux kernel runs it.
for program in patchmaker patchinfo; do
    description=$(file -b "$top/bin/$program")
    echo "$program: $description"
    grep -q "static-pie linked\|statically linked" <<<"$description" ||
        fail "tarball: $program is not linked statically"
    ! readelf -l "$top/bin/$program" | grep -q INTERP || fail "tarball: $program has an INTERP"
    ! readelf -d "$top/bin/$program" | grep -q NEEDED || fail "tarball: $program needs a library"
    ! objdump -T "$top/bin/$program" 2>/dev/null | grep -q GLIBC_ ||
        fail "tarball: $program asks for versioned glibc symbols"
    "$top/bin/$program" --version | head -n 1 | grep -qx "$program $version" ||
        fail "tarball: $program --version does not start with '$program $version'"
done
# In a root that holds sample/ and the two programs alone, with no library or loader of the
# system: they pack sample/ as the .deb's did and verify it. chroot runs them in its root,
# beside the files; no row names the programs, so they do not change the patch.
if [ "$(id -u)" -eq 0 ]; then
    jail=$tmp/jail
    mkdir -p "$jail"
    cp -R sample/. "$jail/"
    cp "$top/bin/patchmaker" "$top/bin/patchinfo" "$jail/"
    chroot "$jail" /patchmaker >/dev/null 2>&1 || fail "tarball: patchmaker fails in an empty root"
    cmp -s "$jail/patch000.dat" "$tmp/linux/patch000.dat" ||
        fail "tarball: patchmaker wrote another patch than the .deb's in an empty root"
    chroot "$jail" /patchinfo verify /patch000.dat >/dev/null ||
        fail "tarball: patchinfo does not verify in an empty root"
else
    run_on_sample tarball "$top/bin/patchmaker"
    cmp -s "$tmp/tarball/patch000.dat" "$tmp/linux/patch000.dat" ||
        fail "tarball: patchmaker wrote another patch than the .deb's"
fi

echo
echo "== cmake --install"
cmake --install build/release --prefix "$tmp/prefix" >/dev/null
run_on_sample installed env -i PATH=/usr/bin:/bin "$tmp/prefix/bin/patchmaker"
cmp -s "$tmp/installed/patch000.dat" "$tmp/linux/patch000.dat" ||
    fail "the installed patchmaker wrote another patch than the packaged one"
env -i PATH=/usr/bin:/bin MANPATH="$tmp/prefix/share/man" man -w patchinfo >/dev/null ||
    fail "man finds no patchinfo page under the installed prefix"

echo
echo "== Windows zip"
mkdir -p "$tmp/zip"
unzip -q "$zip" -d "$tmp/zip"
win=$tmp/zip/patchmaker-${version}-win64
zip_tree=$(cd "$tmp/zip" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
expected_zip="patchmaker-${version}-win64/LICENSE.txt
patchmaker-${version}-win64/Make patch.bat
patchmaker-${version}-win64/README.txt
patchmaker-${version}-win64/patchinfo.exe
patchmaker-${version}-win64/patchmaker.exe"
[ "$zip_tree" = "$expected_zip" ] || fail "the zip holds: $zip_tree"
for exe in patchmaker.exe patchinfo.exe; do
    headers=$(x86_64-w64-mingw32-objdump -p "$win/$exe")
    for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
        grep -qw "$flag" <<<"$headers" || fail "$exe does not ask for $flag"
    done
done
# Each .exe carries a version resource (type 16) and the program's manifest (type 24, ID 1),
# both from project()'s version. The version's texts are UTF-16; the manifest is UTF-8 XML.
copyright=$(sed -n 's/^\(Copyright (c) .*\)$/\1/p' LICENSE)
for exe in patchmaker.exe patchinfo.exe; do
    headers=$(x86_64-w64-mingw32-objdump -p "$win/$exe")
    for type in 0x000010 0x000018; do
        grep -A 2 "Entry: ID: $type," <<<"$headers" | grep -q "Entry: ID: 0x000001," ||
            fail "$exe has no resource of type $type with ID 1"
    done
    x86_64-w64-mingw32-objcopy -O binary --only-section=.rsrc "$win/$exe" "$tmp/$exe.rsrc"
    strings -el -n 1 "$tmp/$exe.rsrc" >"$tmp/$exe.version"
    for pair in "ProductName=patchmaker" "FileVersion=$version" "ProductVersion=$version" \
        "OriginalFilename=$exe" "LegalCopyright=$copyright"; do
        value=$(grep -A 1 -x "${pair%%=*}" "$tmp/$exe.version" | sed -n 2p)
        [ "$value" = "${pair#*=}" ] || fail "$exe: ${pair%%=*} is '$value', not '${pair#*=}'"
    done
    description=$(grep -A 1 -x FileDescription "$tmp/$exe.version" | sed -n 2p)
    [ -n "$description" ] || fail "$exe has no FileDescription"
    manifest=$(tr -d '\0' <"$tmp/$exe.rsrc" | sed -n '/<assembly /,/<\/assembly>/p')
    for setting in 'level="asInvoker"' \
        '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' \
        '>true</longPathAware>' '>UTF-8</activeCodePage>' "version=\"$version.0"; do
        grep -qF -- "$setting" <<<"$manifest" || fail "$exe's manifest lacks $setting"
    done
done
for text in README.txt LICENSE.txt "Make patch.bat"; do
    # A line without CR before its LF, or a last line without an end, is a Unix line.
    if [ ! -s "$win/$text" ] || grep -q $'[^\r]$\|^$' "$win/$text" ||
        [ "$(tail -c 2 "$win/$text" | od -An -c | tr -d ' ')" != '\r\n' ]; then
        fail "$text has lines that do not end in CR LF"
    fi
done
grep -q "patchmaker $version for Windows" "$win/README.txt" || fail "README.txt lacks $version"
cmp -s <(tr -d '\r' <"$win/LICENSE.txt") LICENSE || fail "LICENSE.txt is not the LICENSE"

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wine_server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
# The prefix of the Wine suite (tools/test_windows.sh), made here if that has not run: about
# 10 s and 700 MB the first time.
wine_prefix=$PWD/build/wine/wineprefix
export WINEDEBUG=-all
# The server is started here with no descriptor of ours, so that it cannot hold this script's
# output open once the script has ended.
mkdir -p "$wine_prefix"
WINEPREFIX="$wine_prefix" "$wine_server" -p </dev/null >/dev/null 2>&1
WINEPREFIX="$wine_prefix" "$wine" wineboot -i </dev/null >/dev/null 2>&1
run_on_sample windows env WINEPREFIX="$wine_prefix" "$wine" "$win/patchmaker.exe"
cmp "$tmp/windows/patch000.dat" "$tmp/linux/patch000.dat" ||
    fail "patchmaker.exe wrote another patch file than the Linux program"
cmp "$tmp/windows.out" "$tmp/linux.out" ||
    fail "patchmaker.exe printed another transcript than the Linux program"
verified=$(cd "$tmp/windows" && WINEPREFIX="$wine_prefix" "$wine" "$win/patchinfo.exe" verify \
    patch000.dat </dev/null 2>&1 | tr -d '\r') || fail "patchinfo.exe verify failed"
[ "$verified" = "patch000.dat: OK, $entry_count entries" ] ||
    fail "patchinfo.exe verify says: $verified"

echo
if [ "$failures" -ne 0 ]; then
    echo "$failures packaging checks failed."
    exit 1
fi
echo "Packages:"
ls -l build/packages/*.deb build/packages/*.tar.gz build/packages/*.zip
echo "All packaging checks passed."
