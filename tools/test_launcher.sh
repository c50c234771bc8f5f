#!/usr/bin/env bash
# Tests the zip's drop target, "Make patch.bat", under Wine's cmd, the way a modder meets it:
# a mod folder dropped on it (Wine runs the batch file with the folder as its argument, as
# Explorer does), answers typed on standard input, and the window's last line read back.
#
#   bash tools/test_launcher.sh     (tools/test_windows.sh builds what it needs and runs it)
#
# The launcher folder and the mods' folder have spaces, brackets and "&" in their paths. Each
# case checks the last line, the exit code and the patch: verified by the native patchinfo and
# holding exactly the listed files. PATCHMAKER_NO_PAUSE skips the final "press a key" only.
# Wine's cmd reads all of a piped standard input at the first "set /p", so each run gets at
# most one answer. Set PATCHMAKER_KEEP_TEMP=1 to keep the temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."

windows=build/windows
# The native reader of the `wine` preset, which tools/test_windows.sh builds first.
patchinfo=build/wine/src/reader/patchinfo
for file in "$windows/src/driver/patchmaker.exe" "$windows/src/reader/patchinfo.exe" \
    "$windows/doc/make_patch.bat" "$patchinfo"; do
    [ -f "$file" ] || {
        echo "missing $file: run tools/build_windows.sh and cmake --workflow --preset wine"
        exit 1
    }
done
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wine_prefix=$PWD/build/wine/wineprefix
export WINEPREFIX=$wine_prefix WINEDEBUG=-all LC_ALL=C.UTF-8 PATCHMAKER_NO_PAUSE=1
mkdir -p "$wine_prefix"

tmp=$(mktemp -d)
cleanup() {
    if [ -n "${PATCHMAKER_KEEP_TEMP:-}" ]; then echo "Kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# The zip's folder, unpacked where a user might: a path with a space and brackets.
tools="$tmp/patch tools (1.x)"
mkdir -p "$tools"
cp "$windows/src/driver/patchmaker.exe" "$windows/src/reader/patchinfo.exe" "$tools/"
cp "$windows/doc/make_patch.bat" "$tools/Make patch.bat"
mods="$tmp/my mods [v2] & more"
mkdir -p "$mods"

windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}

# drop NAME FOLDER ANSWER: runs the launcher with FOLDER dropped on it ("" = double-clicked)
# and ANSWER on standard input; keeps the window's text in $tmp/NAME.out and its code in $code.
drop() {
    local name=$1 folder=$2 answer=$3
    local args=()
    [ -z "$folder" ] || args=("$(windows_path "$folder")")
    code=0
    (cd "$tools" && printf '%s\r\n' "$answer" |
        "$wine" "Make patch.bat" "${args[@]}" >"$tmp/$name.out" 2>&1) || code=$?
    tr -d '\r' <"$tmp/$name.out" >"$tmp/$name.txt"
    last=$(grep -v '^$' "$tmp/$name.txt" | tail -n 1)
}

# expect NAME CODE LAST: the run ended with CODE and its last line is LAST.
expect() {
    local name=$1 want_code=$2 want_last=$3
    [ "$code" -eq "$want_code" ] || fail "$name: exit code $code, not $want_code"
    [ "$last" = "$want_last" ] || fail "$name: the last line is '$last', not '$want_last'"
    if [ "$code" -ne "$want_code" ] || [ "$last" != "$want_last" ]; then
        sed "s/^/  $name| /" "$tmp/$name.txt"
    fi
}

# expect_patch NAME FOLDER ROW...: FOLDER's patch000.dat verifies and holds exactly the ROWs.
expect_patch() {
    local name=$1 folder=$2
    shift 2
    if [ ! -f "$folder/patch000.dat" ]; then
        fail "$name: no patch000.dat"
        return
    fi
    "$patchinfo" verify "$folder/patch000.dat" >/dev/null || fail "$name: the patch is unsound"
    local rows
    rows=$("$patchinfo" list --json "$folder/patch000.dat" |
        python3 -c 'import json, sys; print("\n".join(e["name"] for e in json.load(sys.stdin)["entries"]))')
    [ "$rows" = "$(printf '%s\n' "$@")" ] || fail "$name: the patch holds: $rows"
}

make_mod() {
    local folder=$1
    rm -rf "$folder"
    mkdir -p "$folder/data" "$folder/text/english"
    printf 'palette' >"$folder/color.pal"
    printf 'ai' >"$folder/data/AI.TXT"
}

printf 'color.pal\r\ndata\\AI.TXT\r\ntext\\english\\QUOTES.TXT\r\n' >"$tools/paths.txt"
done_line() {
    printf 'Done. The patch is %s\\patch000.dat' "$(windows_path "$1")"
}

echo "== double-clicked, nothing dropped"
drop clicked "" ""
expect clicked 1 "Nothing was done: no folder was dropped on Make patch.bat."
grep -q "^Drop the folder of your mod on this file" "$tmp/clicked.txt" ||
    fail "clicked: no explanation"
[ ! -e "$tools/patch000.dat" ] || fail "clicked: a patch was made in the launcher's folder"

echo "== its own folder dropped"
drop own "$tools" ""
expect own 1 "That is the folder of Make patch.bat itself: drop your mod's folder instead."
[ ! -e "$tools/patch000.dat" ] || fail "own: a patch was made in the launcher's folder"

echo "== a ready folder"
ready="$mods/ready (final) & done"
make_mod "$ready"
drop ready "$ready" ""
expect ready 0 "$(done_line "$ready")"
expect_patch ready "$ready" 'color.pal' 'data\AI.TXT'
grep -q "patch000.dat: OK, 2 entries" "$tmp/ready.txt" || fail "ready: patchinfo's verdict not shown"

echo "== a file left out: no, then yes"
left="$mods/left [out] & in"
make_mod "$left"
printf 'mine' >"$left/notes.txt"
drop left_no "$left" "n"
expect left_no 1 "Not packed, as you answered. Put the files right and drop the folder again."
grep -q "^  notes.txt$" "$tmp/left_no.txt" || fail "left_no: the check's report is not shown"
[ ! -e "$left/patch000.dat" ] || fail "left_no: a patch was made"
drop left_yes "$left" "y"
expect left_yes 0 "$(done_line "$left")"
expect_patch left_yes "$left" 'color.pal' 'data\AI.TXT'

echo "== a dropped path that cmd would cut: \",\" \";\" \"=\" and brackets, blanks or not"
# Wine quotes an argument only when it holds a blank, as Explorer does; the parent has none.
cut="$tmp/cut"
for pair in 'torch,|torch' 'p=q|p' 'q;r|q' 'mod(v2)|mod' 'a b,c|a b'; do
    folder="$cut/${pair%|*}" sibling="$cut/${pair#*|}"
    make_mod "$folder"
    make_mod "$sibling"
    drop "cut ${pair%|*}" "$folder" ""
    expect "cut ${pair%|*}" 0 "$(done_line "$folder")"
    expect_patch "cut ${pair%|*}" "$folder" 'color.pal' 'data\AI.TXT'
    [ ! -e "$sibling/patch000.dat" ] || fail "cut ${pair%|*}: the sibling ${pair#*|} was packed"
    rm -rf "$folder" "$sibling"
done
# Two folders dropped at once.
make_mod "$cut/one"
make_mod "$cut/two"
code=0
(cd "$tools" && "$wine" "Make patch.bat" "$(windows_path "$cut/one")" "$(windows_path "$cut/two")" \
    </dev/null >"$tmp/two.out" 2>&1) || code=$?
tr -d '\r' <"$tmp/two.out" >"$tmp/two.txt"
last=$(grep -v '^$' "$tmp/two.txt" | tail -n 1)
expect two 1 "Drop one mod folder at a time: nothing was done."

echo "== a list that is refused"
refused="$mods/refused & list"
make_mod "$refused"
cp "$tools/paths.txt" "$tmp/paths.good"
printf 'color.pal\r\ndata\\..\\x.txt\r\n' >"$tools/paths.txt"
drop refused "$refused" ""
expect refused 1 "Stopped: patchmaker refused the list or the folder, as it says above. No patch was made."
grep -q '^patchmaker: .*paths.txt:2: "data\\\.\.\\x.txt" has a "\.\." component$' \
    "$tmp/refused.txt" || fail "refused: patchmaker's message is not shown"
[ ! -e "$refused/patch000.dat" ] || fail "refused: a patch was made"

echo "== no list: stopped, then made from the game's folder"
rm "$tools/paths.txt"
game="$tmp/game data [copy] & more"
make_mod "$game"
printf 'quotes' >"$game/text/english/QUOTES.TXT"
nolist="$mods/no list"
make_mod "$nolist"
drop nolist_stop "$nolist" ""
expect nolist_stop 1 "Stopped: there is no paths.txt. Run patchmaker --paths GAMEDIR -a and rename FileList.txt to paths.txt, as README.txt shows."
[ ! -e "$tools/paths.txt" ] || fail "nolist_stop: paths.txt was made"
# A folder dragged into the window is pasted in quotes.
drop nolist_make "$nolist" "\"$(windows_path "$game")\""
expect nolist_make 0 "$(done_line "$nolist")"
[ "$(cat "$tools/paths.txt" 2>/dev/null)" = $'color.pal\r\ndata\\AI.TXT\r\ntext\\english\\QUOTES.TXT\r' ] ||
    fail "nolist_make: paths.txt holds: $(cat "$tools/paths.txt" 2>/dev/null)"
expect_patch nolist_make "$nolist" 'color.pal' 'data\AI.TXT'

echo
if [ "$failures" -ne 0 ]; then
    echo "$failures launcher checks failed."
    exit 1
fi
echo "All launcher checks passed."
