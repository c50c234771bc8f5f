#!/usr/bin/env bash
# Checks that the C++ sources are formatted as .clang-format says, and prints the command that
# fixes those that are not.
#
#   bash tools/check_format.sh [PATH...]        list the files clang-format would change; exit 1
#                                               when there are any
#   bash tools/check_format.sh --fix [PATH...]  reformat those files in place
#
# PATHs (files or folders) narrow the check; by default it covers every .cpp and .h file that git
# tracks or would track, except tests/fixtures/, whose files are inputs and expected outputs kept
# byte for byte. Needs the Debian package clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=false
if [ "${1:-}" = "--fix" ]; then
    fix=true
    shift
fi
if ! command -v clang-format >/dev/null; then
    echo "clang-format is missing. Install it with:" >&2
    echo "  sudo apt-get install -y clang-format" >&2
    exit 1
fi

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- "${@:-.}" |
    grep -E '\.(cpp|h)$' | grep -v '^tests/fixtures/' | sort -u)
unformatted=()
for file in "${files[@]}"; do
    [ -f "$file" ] || continue # deleted but not yet staged
    clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done

if [ ${#unformatted[@]} -eq 0 ]; then
    echo "Formatting: all ${#files[@]} files as .clang-format says ($(clang-format --version))"
    exit 0
fi
if $fix; then
    clang-format -i "${unformatted[@]}"
    printf 'Reformatted: %s\n' "${unformatted[@]}"
    exit 0
fi
echo "Formatting: ${#unformatted[@]} files differ from what .clang-format says:" >&2
printf '  %s\n' "${unformatted[@]}" >&2
echo "Fix them with:" >&2
echo "  clang-format -i ${unformatted[*]}" >&2
echo "(or: bash tools/check_format.sh --fix)" >&2
exit 1
