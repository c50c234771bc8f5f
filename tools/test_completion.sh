#!/usr/bin/env bash
# Checks the bash completion of patchmaker and patchinfo by sourcing it in this bash and asking
# for completions as bash would (COMP_WORDS, COMP_CWORD), in a folder of made-up files:
#
#   bash tools/test_completion.sh [COMPLETIONS_DIR]
#
# COMPLETIONS_DIR defaults to doc/bash-completion; tools/test_packages.sh passes the installed
# package's /usr/share/bash-completion/completions.
# Not -e: the completion functions run as in an interactive shell, where compopt outside a
# completion fails harmlessly.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "${1:-$here/doc/bash-completion}" && pwd)
source "$dir/patchmaker"
source "$dir/patchinfo"

failures=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
mkdir out "my mods"
touch patch000.dat OLD.DAT paths.txt "my mods/patch001.dat"

# expect "SORTED ANSWERS" WORD...: the words of the command line as bash splits them, the last
# one the word being completed ("" after a blank).
expect() {
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    "_$1"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
    if [ "$got" != "$want" ]; then
        echo "FAILED: '$*' completes to '$got', not '$want'"
        failures=$((failures + 1))
    fi
}

expect "--check --help --paths --version -A -a" patchmaker ""
expect "--check" patchmaker --c
expect "OLD.DAT my mods out patch000.dat paths.txt" patchmaker --paths ""
expect "patch000.dat paths.txt" patchmaker --paths pa
expect "--check -A -a" patchmaker --paths paths.txt ""
expect "--paths" patchmaker --check ""
expect "" patchmaker --check --paths paths.txt ""
expect "" patchmaker --paths paths.txt -a ""
expect "" patchmaker -a ""
expect "" patchmaker x ""

expect "--help --version extract list verify" patchinfo ""
expect "list" patchinfo l
expect "--json" patchinfo list -
expect "" patchinfo list --json -
expect "OLD.DAT my mods out patch000.dat" patchinfo list ""
expect "my mods" patchinfo verify my
expect "my mods/patch001.dat" patchinfo verify 'my\ mods/'
expect "patch000.dat" patchinfo verify pa
expect "paths.txt" patchinfo verify paths
expect "" patchinfo verify patch000.dat ""
expect "" patchinfo verify -
expect "OLD.DAT my mods out patch000.dat" patchinfo extract --force ""
expect "--force" patchinfo extract -
expect "my mods out" patchinfo extract patch000.dat ""
expect "" patchinfo extract patch000.dat out ""
expect "my mods out" patchinfo extract -- --force ""
expect "" patchinfo show ""

if [ "$failures" -ne 0 ]; then
    echo "$failures completion checks failed."
    exit 1
fi
echo "All completion checks passed ($dir)."
