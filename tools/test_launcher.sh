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
# Wine's cmd reads all of a piped standard input at the first "set /p", so a run fed by a pipe
# gets at most one answer; a run that must answer twice, or needs a console (its code page),
# runs on a pseudo-terminal instead, which Wine makes the console of (drop_typed). Needs
# python3 for that. Set PATCHMAKER_KEEP_TEMP=1 to keep the temporary folder.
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

# drop_typed NAME BATCH FOLDER [PROMPT ANSWER]...: runs BATCH (a file in the launcher's folder)
# with FOLDER dropped on it, on a pseudo-terminal, typing each ANSWER and Enter once its PROMPT
# has shown (the console may draw a prompt's last blank as a cursor move); keeps the screen's text, without escape sequences and CRs, in $tmp/NAME.txt and
# the code in $code. Gives up after 120 seconds (code 124).
drop_typed() {
    local name=$1 batch=$2 folder=$3
    shift 3
    code=0
    (cd "$tools" && python3 - "$tmp/$name.txt" "$wine" "$batch" "$(windows_path "$folder")" \
        "$@" <<'EOF'
import fcntl, os, pty, re, select, signal, struct, sys, termios, time, tty

out_path, command, pairs = sys.argv[1], sys.argv[2:5], sys.argv[5:]
steps = list(zip(pairs[0::2], pairs[1::2]))
noise = re.compile(rb"\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\][^\x07]*\x07|\r")
pid, terminal = pty.fork()
if pid == 0:
    # Raw from the start, so that an answer typed before Wine sets the terminal up reaches it
    # as typed: Enter as a CR, not as the line feed a cooked terminal makes of it.
    tty.setraw(0)
    # Wide enough that the console wraps no line of the launcher's or patchmaker's.
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 300, 0, 0))
    os.execvp(command[0], command)
raw, seen, status = b"", 0, None
deadline = time.monotonic() + 120
while status is None and time.monotonic() < deadline:
    if select.select([terminal], [], [], 0.5)[0]:
        try:
            raw += os.read(terminal, 65536)
        except OSError:  # every holder of the terminal has gone
            pass
    text = noise.sub(b"", raw)
    if steps and steps[0][0].encode() in text[seen:]:
        seen = text.index(steps[0][0].encode(), seen) + len(steps[0][0])
        os.write(terminal, steps.pop(0)[1].encode() + b"\r")
    ended, wait_status = os.waitpid(pid, os.WNOHANG)
    if ended:
        status = os.waitstatus_to_exitcode(wait_status)
while select.select([terminal], [], [], 0.2)[0]:  # what it wrote before it ended
    try:
        raw += os.read(terminal, 65536)
    except OSError:
        break
if status is None:
    os.killpg(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    status = 124
with open(out_path, "wb") as out:
    out.write(noise.sub(b"", raw))
sys.exit(status)
EOF
    ) || code=$?
    last=$(grep -av '^$' "$tmp/$name.txt" | tail -n 1)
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
# A folder dragged into the window is pasted in quotes. With the list made, the launcher asks
# before it checks and packs: the pipe's one answer is spent, and an empty one is a no.
drop nolist_make "$nolist" "\"$(windows_path "$game")\""
expect nolist_make 1 "Not checked or packed, as you answered. paths.txt stays: drop the folder again to go on."
[ "$(cat "$tools/paths.txt" 2>/dev/null)" = $'color.pal\r\ndata\\AI.TXT\r\ntext\\english\\QUOTES.TXT\r' ] ||
    fail "nolist_make: paths.txt holds: $(cat "$tools/paths.txt" 2>/dev/null)"
grep -q "^Check and pack this folder now?" "$tmp/nolist_make.txt" || fail "nolist_make: no question"
[ ! -e "$nolist/patch000.dat" ] || fail "nolist_make: a patch was made before the answer"

echo "== the first drop: the list made, told of, and packed on a yes"
rm "$tools/paths.txt"
drop_typed first_yes "Make patch.bat" "$nolist" \
    "Folder of the game's data:" "$(windows_path "$game")" "for no:" "y"
expect first_yes 0 "$(done_line "$nolist")"
expect_patch first_yes "$nolist" 'color.pal' 'data\AI.TXT'
for line in "paths.txt holds 3 rows, one for each file of the game's data folder that" \
    "  $(windows_path "$tools")\\paths.txt" "The folder $(windows_path "$nolist")" \
    "holds 2 of the listed files, and 0 other files that a run would leave out."; do
    grep -qxF "$line" "$tmp/first_yes.txt" || fail "first_yes: the window lacks: $line"
done

echo "== the game's own data dropped: refused, on the first drop and after"
rm -f "$tools/paths.txt"
full="$tmp/game copy (full) & all"
make_mod "$full"
for i in $(seq 100 197); do printf 'art %s' "$i" >"$full/data/A$i.FRM"; done
refused_line="Stopped: this folder holds 100 of the 100 files on paths.txt, so it looks like the game's data, not a mod. Drop the folder that holds only your mod's files."
drop game_first "$full" "$(windows_path "$full")"
expect game_first 1 "$refused_line"
[ "$(grep -c . "$tools/paths.txt" 2>/dev/null)" = 100 ] || fail "game_first: paths.txt was not made"
drop game_again "$full" ""
expect game_again 1 "$refused_line"
[ ! -e "$full/patch000.dat" ] || fail "game: a patch was written into the game's data"
# The same long list and a mod that holds a few of its files: packed without a question.
drop game_mod "$ready" ""
expect game_mod 0 "$(done_line "$ready")"
cp "$tmp/paths.good" "$tools/paths.txt"

echo "== the console in UTF-8 while it runs, and as it was after"
# Redirected, cmd writes its messages in the console's code page: UTF-8 only while the
# launcher has set it. The wrapper shows the code page before and after.
utf8="$mods/Über mod"
make_mod "$utf8"
printf '@echo off\r\nchcp\r\ncall "%%~dp0Make patch.bat" %%* >"%%~dp0utf8.out" 2>&1\r\nchcp\r\n' \
    >"$tools/utf8.bat"
drop_typed utf8 utf8.bat "$utf8"
tr -d '\r' <"$tools/utf8.out" >"$tmp/utf8.launcher.txt"
for line in "Checking $(windows_path "$utf8")" "$(done_line "$utf8")"; do
    grep -qxF "$line" "$tmp/utf8.launcher.txt" || fail "utf8: not in UTF-8, or missing: $line"
done
pages=$(grep -a '^Active code page' "$tmp/utf8.txt" | sort -u)
[ "$(grep -ac '^Active code page' "$tmp/utf8.txt")" = 2 ] && [ "$(echo "$pages" | wc -l)" = 1 ] &&
    [ "$pages" != "Active code page: 65001" ] ||
    fail "utf8: the code page before and after: $(grep -a '^Active code page' "$tmp/utf8.txt")"
expect_patch utf8 "$utf8" 'color.pal' 'data\AI.TXT'

echo "== the console's title in watch mode"
# Wine shows a console's title on its terminal as an xterm title sequence: watch mode's title
# follows each build, a good one and then a failed one.
watched="$mods/watched"
make_mod "$watched"
printf 'color.pal\r\n' >"$tmp/watch.paths.txt"
status=0
(cd "$watched" && python3 - "$wine" "$tools/patchmaker.exe" \
    "$(windows_path "$tmp/watch.paths.txt")" "$tmp/watch.paths.txt" <<'EOF'
import os, pty, select, signal, sys, time

wine, exe, windows_list, host_list = sys.argv[1:]
pid, terminal = pty.fork()
if pid == 0:
    os.execvp(wine, [wine, exe, "--watch", "--paths", windows_list, "--settle", "0"])
raw = b""
titles = [b"\x1b]0;patchmaker: Built patch000.dat: 1 packed, 0 copied in ",
          b"\x1b]0;patchmaker: build failed - see the window\x07"]
deadline = time.monotonic() + 60
while titles and time.monotonic() < deadline:
    if select.select([terminal], [], [], 0.5)[0]:
        try:
            raw += os.read(terminal, 65536)
        except OSError:
            break
    if titles[0] in raw:
        raw = raw[raw.index(titles.pop(0)) + 1:]
        if titles:  # a list the rules refuse: the next build fails
            with open(host_list, "wb") as f:
                f.write(b"data\\..\\AI.TXT\r\n")
os.killpg(pid, signal.SIGKILL)
os.waitpid(pid, 0)
if titles:
    sys.exit("not shown: %r" % titles[0])
EOF
) || status=$?
[ "$status" = 0 ] || fail "watch title: the console's title did not follow the builds"

echo
if [ "$failures" -ne 0 ]; then
    echo "$failures launcher checks failed."
    exit 1
fi
echo "All launcher checks passed."
