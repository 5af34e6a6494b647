#!/usr/bin/env bash
# The benchmark: builds, then measures in one run against the stand-in server
#   - each command's automation calls (from the stand-in's journal), its wall
#     time and its IPC floor (calls x the median null round trip);
#   - the same four sequences as VBScript under cscript, late bound, with
#     event sinks advised where the tool advises its own and without;
#   - the floor client: the tool's calls (the end-to-end tests' expected
#     sequences) on raw IDispatch, with the same sinks; the open also on
#     books of 1,000 and 20,000 rows, tool against floor client;
#   - what a QueryInterface on an object just returned costs, typed and not,
#     and the Release it adds, against a null round trip;
#   - the four commands with the tool's message filter registered, against
#     the same without it (the retry layer's cost when nothing is busy);
#   - the time from the end of a busy spell of the stand-in to the end of the
#     chart creation that met it, against the longest retry wait;
#   - the tool's start-up against a minimal Win32 window, and against the
#     same with the tool's manifest (common controls 6) and a button;
#   - the exe's size and imports.
# Prints one markdown table and a few notes, and writes the table to
# $BUILD/bench/table.md. BENCH_RUNS (default 25) sets the runs per figure.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

RUNS=${BENCH_RUNS:-25}
OUT="$BUILD/bench"
BOOK="$ROOT/samples/sample.xls"
CLOCK_CLSID='{DCDEC676-2DEB-4597-8960-69505E48A54E}'
SINKS_CLSID='{A8FE4271-2D07-48EA-B352-E81477AD91EC}'
STANDIN_KEY='HKCU\Software\XlStandIn'

# With wine32 installed (the i686 build's tests need it), "wine" is the 32-bit
# loader, and a program named without a path starts as its 32-bit build: a
# 32-bit cscript cannot load the 64-bit clock, and a 32-bit reg writes HKCR's
# 32-bit view. So the scripts run in the 64-bit cscript and the clock goes
# into the 64-bit view.
WINE64=$(wine_loader)
fail() { echo "bench: $*" >&2; exit 1; }

ensure_packages
ensure_locale
build_cross >&2  # stdout carries the table and notes only
on_exit_cleanup
ensure_display
ensure_prefix
# A stand-in still running in this prefix would be attached to (the handles
# try GetActiveObject first) with none of this run's settings.
stop_wine
start_wine
[ -f "$BUILD/standin/xlstandin.exe" ] || fail "the stand-in server is not built"
register_standin

say "registering the benchmark clock and sinks for the scripts"
register_inproc() {  # clsid, ProgID, dll
  wine_reg add "HKCR\\CLSID\\$1" /d "$2" /f
  wine_reg add "HKCR\\CLSID\\$1\\InprocServer32" /d "$(winpath "$3")" /f
  wine_reg add "HKCR\\CLSID\\$1\\InprocServer32" /v ThreadingModel /d Both /f
  wine_reg add "HKCR\\$2\\CLSID" /d "$1" /f
}
register_inproc "$CLOCK_CLSID" XlBench.Clock "$OUT/xlbenchclock.dll"
register_inproc "$SINKS_CLSID" XlBench.Sinks "$OUT/xlbenchsinks.dll"

LOAD=$(cut -d' ' -f1-3 /proc/loadavg)
SAMPLES="$OUT/samples.txt"
JOURNAL="$OUT/journal.txt"
: >"$SAMPLES"
rm -f "$JOURNAL"
XLBENCH="$OUT/xlbench.exe"
WBOOK=$(winpath "$BOOK")

# A script reports a failing call itself ("error ..."), since Wine's cscript
# would stop without a word, and ends with "done vbs-<name>". Its output is
# in the ANSI code page.
# A peer is the shared part, common.vbs and the format sequence it shares
# with the stand-in's walk, followed by the peer's own file; with sinks it
# is vbs-sinks-<name>, without vbs-<name>.
run_vbs() {  # name, sinks|nosinks, then the script's further arguments
  local name=$1 mode=$2 out peer
  shift 2
  if [ "$mode" = sinks ]; then peer=vbs-sinks-$name; else peer=vbs-$name; fi
  cat "$ROOT/bench/vbs/common.vbs" "$ROOT/bench/vbs/format_chart.vbs" "$ROOT/bench/vbs/$name.vbs" >"$OUT/$name.vbs"
  # cscript's status says nothing (it ends 0 on a script error); the
  # script's own last line is the verdict, below.
  out=$("$WINE64" cscript //nologo "$(winpath "$OUT/$name.vbs")" "$1" "$2" "$mode" "${@:3}" </dev/null |
        iconv -f CP932 -t UTF-8 | tr -d '\r') || true
  if ! grep -qx "done $peer" <<<"$out"; then
    grep '^error ' <<<"$out" >&2 || true
    fail "$name.vbs ($mode) stopped before its end, after $(grep -c '^sample ' <<<"$out") runs"
  fi
  grep -E '^(sample|rpc) ' <<<"$out" || true
}

# --- calls: one run of each sequence with the journal on ----------------------
say "counting calls: one run of each command, journal on"
# Settings of earlier runs (faults, delays) must not reach these servers.
wine_reg delete "$STANDIN_KEY" /f || true
wine_reg add "$STANDIN_KEY" /v Journal /d "$(winpath "$JOURNAL")" /f
# Output of Windows console programs ends its lines with CR LF.
RPC=$(wine "$XLBENCH" count "$WBOOK" "$(winpath "$JOURNAL")" </dev/null | tr -d '\r') || fail "xlbench count failed"
# The peers' round trips, counted in cscript by the clock's channel hook.
for name in open create format close; do
  for mode in sinks nosinks; do RPC+=$'\n'$(run_vbs "$name" "$mode" "$WBOOK" 1 "$(winpath "$JOURNAL")"); done
done
wine_reg delete "$STANDIN_KEY" /f || true

# Lines of each kind between "mark begin X" and "mark end X", as "X kind n".
COUNTS=$(tr -d '\r' <"$JOURNAL" | awk -F'\t' '
  $1 == "mark" && $2 == "begin" { section = $3; next }
  $1 == "mark" && $2 == "end"   { section = ""; next }
  section != "" { n[section " " $1]++ }
  END { for (k in n) print k, n[k] }')
count() { awk -v k="$1 $2" '$1 " " $2 == k { print $3; found = 1 } END { if (!found) print 0 }' <<<"$COUNTS"; }
# What the application received in a section, each entry without its
# process, object serials and cookies: calls, names, advises, unadvises and
# the events it fired into the sinks.
received() {
  tr -d '\r' <"$JOURNAL" | awk -F'\t' -v s="$1" '
    $1 == "mark" { inside = ($2 == "begin" && $3 == s); next }
    !inside { next }
    $1 == "call" || $1 == "names" { $2 = ""; print; next }
    $1 == "advise" { $2 = ""; $5 = ""; print; next }
    $1 == "unadvise" { $2 = ""; $4 = ""; print; next }
    $1 == "event" { $2 = ""; $6 = ""; print }' | sed 's/#[0-9]*//g'
}
# The floor client plays the end-to-end tests' tables: the application must
# receive from it exactly what it receives from the tool, events included.
for name in open-first open create format close; do
  if ! diff <(received "tool-$name") <(received "floor-$name") >"$OUT/floor-$name.diff"; then
    fail "the floor client's $name differs from the tool's in the journal (see $OUT/floor-$name.diff)"
  fi
done
# COM calls the tool's process made in a run, by interface (xlbench's channel hook).
rpc() { awk -v r="$1" -v k="$2" '$1 == "rpc" && $2 == r && $3 == k { print $4 }' <<<"$RPC"; }

# --- books of many rows ---------------------------------------------------------
# Written by SheetJS (the fixtures' pinned version, tests/fixtures/recipe):
# "Sheet1" as the sample's A1:C4, then a product and two numbers a row.
BOOK_ROWS="1000 20000"
say "writing books of $BOOK_ROWS rows with SheetJS"
ensure_packages nodejs npm
rm -rf "$OUT/books"
mkdir -p "$OUT/books"
cp "$ROOT/tests/fixtures/recipe/package.json" "$ROOT/tests/fixtures/recipe/package-lock.json" \
   "$ROOT/bench/books.js" "$OUT/books/"
(cd "$OUT/books" && npm ci --no-audit --no-fund >/dev/null) || fail "npm could not install SheetJS"
for rows in $BOOK_ROWS; do
  node "$OUT/books/books.js" "$OUT/books/rows-$rows.xls" "$rows" || fail "SheetJS wrote no book of $rows rows"
done

# --- times: journal off --------------------------------------------------------
# The tool and its script peer in turn, in blocks, each first in every other
# block, so that a change of load on the machine touches both alike.
BLOCKS=5
PER_BLOCK=$(((RUNS + BLOCKS - 1) / BLOCKS))
# The tool's samples carry their block as a fourth field, for the ratios of
# each block.
time_tool() {  # command [filter]
  wine "$XLBENCH" time "$WBOOK" "$PER_BLOCK" "$@" </dev/null | tr -d '\r' | sed "s/\$/ $block/" >>"$SAMPLES" ||
    fail "xlbench time $* failed"
}
time_vbs() { run_vbs "$1" "$2" "$WBOOK" "$PER_BLOCK" >>"$SAMPLES"; }
time_floor() {
  wine "$XLBENCH" floor "$WBOOK" "$PER_BLOCK" "$1" </dev/null | tr -d '\r' >>"$SAMPLES" || fail "xlbench floor $1 failed"
}
# The open of a book of many rows: every sample of the process is named
# after the book ("tool-open@20000", "null-open@20000").
time_rows() {  # tool|floor, rows
  local kind=time
  [ "$1" = floor ] && kind=floor
  wine "$XLBENCH" "$kind" "$(winpath "$OUT/books/rows-$2.xls")" "$PER_BLOCK" open </dev/null | tr -d '\r' |
    sed "s/^sample \([^ ]*\)/sample \1@$2/" >>"$SAMPLES" || fail "xlbench $kind open of $2 rows failed"
}
# The filter's process runs the command without and with the tool's message
# filter in turn (xlbench pairs them), for the filter's cost.
for block in $(seq "$BLOCKS"); do
  say "timing block $block of $BLOCKS: $PER_BLOCK runs of each command, in the tool without and with its message filter, in the floor client and in VBScript with and without sinks"
  for name in open create format close; do
    if [ $((block % 2)) = 1 ]; then
      time_tool "$name"; time_vbs "$name" sinks; time_floor "$name"; time_tool "$name" filter; time_vbs "$name" nosinks
    else
      time_vbs "$name" nosinks; time_tool "$name" filter; time_floor "$name"; time_vbs "$name" sinks; time_tool "$name"
    fi
  done
  for rows in $BOOK_ROWS; do
    if [ $((block % 2)) = 1 ]; then time_rows tool "$rows"; time_rows floor "$rows"
    else time_rows floor "$rows"; time_rows tool "$rows"; fi
  done
done

# --- the cost of a query ---------------------------------------------------------
say "timing $RUNS QueryInterface calls of each kind on fresh objects of the application"
QUERY=$(wine "$XLBENCH" query "$WBOOK" "$RUNS" </dev/null | tr -d '\r') || fail "xlbench query failed"
grep '^sample ' <<<"$QUERY" >>"$SAMPLES"
trips() { awk -v c="$1" -v p="$2" '$1 == "trips" && $2 == c && $3 == "query" { print (p == "query") ? $4 : $6 }' <<<"$QUERY"; }

# --- a busy spell: journal on for the stand-in's "rejected" lines ---------------
BUSY_MS=1000
BUSY_JOURNAL="$OUT/busy-journal.txt"
say "timing $RUNS chart creations that meet a busy spell of the stand-in ($BUSY_MS ms and more)"
rm -f "$BUSY_JOURNAL"
wine_reg delete "$STANDIN_KEY" /f || true
wine_reg add "$STANDIN_KEY" /v Journal /d "$(winpath "$BUSY_JOURNAL")" /f
BUSY=$(wine "$XLBENCH" busy "$WBOOK" "$RUNS" "$(winpath "$BUSY_JOURNAL")" "$BUSY_MS" </dev/null | tr -d '\r') ||
  fail "xlbench busy failed"
wine_reg delete "$STANDIN_KEY" /f || true
grep '^sample ' <<<"$BUSY" >>"$SAMPLES"
LONGEST_RETRY=$(awk '$1 == "policy" { print $5 }' <<<"$BUSY")
FIRST_RETRY=$(awk '$1 == "policy" { print $3 }' <<<"$BUSY")
[ -n "$LONGEST_RETRY" ] || fail "xlbench busy did not print the retry policy"
# The waits double from the first up to the longest.
RETRY_WAITS=$(w=$FIRST_RETRY; while [ "$w" -lt "$LONGEST_RETRY" ]; do printf '%s, ' "$w"; w=$((w * 2)); done
              echo "then $LONGEST_RETRY")
SPELLS=$(awk '$1 == "spell" { print $3 }' <<<"$BUSY" | sort -n | sed -n '1p;$p' | tr '\n' ' ')
# Lines of each kind in each run, as "busy-N kind n", and the runs' rejected calls.
BUSY_COUNTS=$(tr -d '\r' <"$BUSY_JOURNAL" | awk -F'\t' '
  $1 == "mark" && $2 == "begin" { section = $3; next }
  $1 == "mark" && $2 == "end"   { section = ""; next }
  section != "" { n[section " " $1]++ }
  END { for (k in n) print k, n[k] }')
REJECTED=$(for i in $(seq "$RUNS"); do
  awk -v k="busy-$i rejected" '$1 " " $2 == k { print $3; found = 1 } END { if (!found) print 0 }' <<<"$BUSY_COUNTS"
done | sort -n)
# A run whose calls the stand-in never refused did not meet the spell.
[ "$(head -1 <<<"$REJECTED")" -gt 0 ] || fail "a chart creation met no busy spell (no rejected call in its run)"
BUSY_CALLS=$(for i in $(seq "$RUNS"); do
  awk -v k="busy-$i call" '$1 " " $2 == k { print $3; found = 1 } END { if (!found) print 0 }' <<<"$BUSY_COUNTS"
done | sort -n | uniq | tr '\n' ' ' | sed 's/ $//; s/ /, /g')

say "timing start-ups, $RUNS each of the tool and the minimal window"
# Each exe alone in a folder of its own: what starts is what would be shipped.
rm -rf "$OUT/alone"
mkdir -p "$OUT/alone/tool" "$OUT/alone/minimal"
cp "$BUILD/app/xlchart.exe" "$OUT/alone/tool/"
mkdir -p "$OUT/alone/minimal-cc6"
cp "$OUT/minimal_window.exe" "$OUT/alone/minimal/"
cp "$OUT/minimal_window_cc6.exe" "$OUT/alone/minimal-cc6/"
wine "$XLBENCH" startup "$RUNS" "$(winpath "$OUT/alone/tool/xlchart.exe")" \
  "$(winpath "$OUT/alone/minimal/minimal_window.exe")" \
  "$(winpath "$OUT/alone/minimal-cc6/minimal_window_cc6.exe")" </dev/null | tr -d '\r' >>"$SAMPLES" ||
  fail "xlbench startup failed"

# --- idle: what each program costs while nobody does anything -----------------
# The tool beside the application its pick showed, and the minimal window,
# side by side; their Unix processes beneath Wine are read in /proc (CPU time
# of all threads, context switches summed over the threads) when both are
# idle and again BENCH_IDLE_SECONDS later.
IDLE_SECONDS=${BENCH_IDLE_SECONDS:-60}
say "measuring $IDLE_SECONDS s of idleness: the tool beside the application its pick showed, and the minimal window"
wine_reg delete "$STANDIN_KEY" /f || true
IDLE_OUT="$OUT/idle.txt"
wine "$XLBENCH" idle "$(winpath "$OUT/alone/tool/xlchart.exe")" "$(winpath "$OUT/alone/minimal/minimal_window.exe")" \
  "$WBOOK" "$IDLE_SECONDS" </dev/null >"$IDLE_OUT" 2>&1 &
IDLE_RUN=$!
# The Unix process whose program (its first argument) is that exe, by its
# Windows path: the latest started, as one of the start-up's may still be
# going.
unix_pid() {  # exe
  local cmd want pid found=0 latest=0 started
  want=$(winpath "$1")
  for cmd in /proc/[0-9]*/cmdline; do
    [ "$(head -z -n1 "$cmd" 2>/dev/null | tr -d '\0')" = "$want" ] || continue
    pid=${cmd%/cmdline}
    pid=${pid#/proc/}
    started=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | awk '{ print $20 }') || continue
    if [ "${started:-0}" -gt "$latest" ]; then latest=$started found=$pid; fi
  done
  [ "$found" != 0 ] || fail "no process of $want found"
  echo "$found"
}
# Each thread of a process so far: "<thread> <ns on the CPU> <context switches>".
costs() {  # unix pid
  local task
  for task in "/proc/$1"/task/*; do
    echo "${task##*/} $(awk '{ print $1 }' "$task/schedstat") $(awk '/ctxt_switches/ { n += $2 } END { print n }' "$task/status")"
  done
}
for _ in $(seq 600); do grep -q '^idle-ready' "$IDLE_OUT" && break; sleep 0.1; done
grep -q '^idle-ready' "$IDLE_OUT" || fail "xlbench idle did not get ready: $(cat "$IDLE_OUT")"
TOOL_UNIX=$(unix_pid "$OUT/alone/tool/xlchart.exe")
MINIMAL_UNIX=$(unix_pid "$OUT/alone/minimal/minimal_window.exe")
TOOL_BEFORE=$(costs "$TOOL_UNIX")
MINIMAL_BEFORE=$(costs "$MINIMAL_UNIX")
for _ in $(seq $((IDLE_SECONDS * 10 + 600))); do grep -q '^idle-done' "$IDLE_OUT" && break; sleep 0.1; done
grep -q '^idle-done' "$IDLE_OUT" || fail "xlbench idle did not end its idleness"
TOOL_AFTER=$(costs "$TOOL_UNIX")
MINIMAL_AFTER=$(costs "$MINIMAL_UNIX")
wait "$IDLE_RUN" || fail "xlbench idle failed: $(cat "$IDLE_OUT")"
# "<CPU ms> <context switches>" a minute, from two readings of costs: each
# thread's growth (a thread begun meanwhile counts whole; one ended
# meanwhile is not seen).
a_minute() {  # before, after
  awk -v s="$IDLE_SECONDS" 'NR == FNR { ns[$1] = $2; sw[$1] = $3; next }
    { n += $2 - ns[$1]; c += $3 - sw[$1] }
    END { printf "%.1f %.0f", n / 1e6 * 60 / s, c * 60 / s }' <(echo "$1") <(echo "$2")
}
read -r IDLE_TOOL_MS IDLE_TOOL_SWITCHES <<<"$(a_minute "$TOOL_BEFORE" "$TOOL_AFTER")"
read -r IDLE_MINIMAL_MS IDLE_MINIMAL_SWITCHES <<<"$(a_minute "$MINIMAL_BEFORE" "$MINIMAL_AFTER")"

# --- figures -------------------------------------------------------------------
median() {  # sample name -> median in microseconds
  awk -v k="$1" '$1 == "sample" && $2 == k { print $3 }' "$SAMPLES" | sort -g | awk '
    { v[NR] = $1 }
    END { if (NR == 0) exit 1
          print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }' ||
    fail "no samples of $1"
}
quartiles() {  # sample name -> "q1-q3 ms"
  awk -v k="$1" '$1 == "sample" && $2 == k { print $3 }' "$SAMPLES" | sort -g | awk '
    { v[NR] = $1 }
    END { printf "%.1f-%.1f", v[int((NR + 3) / 4)] / 1000, v[int((3 * NR + 3) / 4)] / 1000 }'
}
samples() { awk -v k="$1" '$1 == "sample" && $2 == k' "$SAMPLES" | wc -l; }
block_median() {  # sample name, block -> median in microseconds of that block's samples
  awk -v k="$1" -v b="$2" '$1 == "sample" && $2 == k && $4 == b { print $3 }' "$SAMPLES" | sort -g | awk '
    { v[NR] = $1 }
    END { if (NR == 0) exit 1
          print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }' ||
    fail "no samples of $1 in block $2"
}
ms() { awk -v us="$1" 'BEGIN { printf "%.1f ms", us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# Judged on the unrounded figures: a / b <= goal.
reached() { awk -v a="$1" -v b="$2" -v g="$3" 'BEGIN { print (a <= g * b) ? "yes" : "no" }'; }

for s in tool-open tool-create tool-format tool-close vbs-open vbs-create vbs-format vbs-close \
         vbs-sinks-open vbs-sinks-create vbs-sinks-format vbs-sinks-close \
         floor-open floor-create floor-format floor-close \
         tool-open-filter tool-create-filter tool-format-filter tool-close-filter \
         tool-open-nofilter tool-create-nofilter tool-format-nofilter tool-close-nofilter busy-create \
         tool-open@20000 floor-open@20000 tool-open@1000 floor-open@1000 query-null query-refused \
         query-plain-release query-typed-query query-typed-release \
         startup-tool startup-minimal startup-minimal-cc6; do
  [ "$(samples "$s")" -ge 20 ] || [ "$RUNS" -lt 20 ] || fail "fewer than 20 samples of $s"
done

TABLE="$OUT/table.md"
{
  echo "| Figure | Measured | Compared with | Ratio | Goal | Reached |"
  echo "|---|---|---|---|---|---|"
  while IFS='|' read -r name label chart; do
    calls=$(count "tool-$name" call)
    names=$(count "tool-$name" names)
    [ "$calls" -gt 0 ] || fail "the journal shows no calls of $name"
    wall=$(median "tool-$name")
    null=$(median "null-$name")
    floor=$(awk -v n=$((calls + names)) -v rt="$null" 'BEGIN { print n * rt }')
    r=$(ratio "$wall" "$floor")
    echo "| $label: wall / floor | $(ms "$wall") ($calls calls + $names names) | floor $((calls + names)) x $(awk -v rt="$null" 'BEGIN { printf "%.2f", rt / 1000 }') ms = $(ms "$floor") | $r | <= 1.10 | $(reached "$wall" "$floor" 1.10) |"
    vbs=$(median "vbs-sinks-$name")
    vcalls=$(count "vbs-sinks-$name" call)
    vnames=$(count "vbs-sinks-$name" names)
    vevents=$(count "vbs-sinks-$name" event)
    # Wine's vbscript asks for IDispatchEx, refused, before each of its
    # look-ups and calls: one refused query per IDispatch round trip of the
    # peer (the hook's count), each at the refused query's median.
    vtrips=$(rpc "vbs-sinks-$name" dispatch)
    own=$(awk -v n="$vtrips" -v q="$(median query-refused)" 'BEGIN { print n * q }')
    fair=$(awk -v v="$vbs" -v o="$own" 'BEGIN { print v - o }')
    r=$(ratio "$wall" "$fair")
    if [ "$chart" = chart ]; then goal="<= 0.50"; ok=$(reached "$wall" "$fair" 0.50); else goal="none"; ok="-"; fi
    echo "| $label: tool / VBScript with sinks, less its own refused queries | $(ms "$wall") ($(count "tool-$name" event) events) | VBScript with sinks $(ms "$vbs") ($vcalls calls + $vnames names, $vevents events) less $vtrips refused IDispatchEx queries x $(ms "$(median query-refused)") = $(ms "$fair") | $r | $goal | $ok |"
    fl=$(median "floor-$name")
    echo "| $label: tool / floor client | $(ms "$wall") | floor client $(ms "$fl") (the same calls, names and events; $(rpc "floor-$name" remunknown) QueryInterface/Release against the tool's $(rpc "tool-$name" remunknown)) | $(ratio "$wall" "$fl") | <= 1.00 | $(reached "$wall" "$fl" 1.00) |"
    vbs=$(median "vbs-$name")
    echo "| $label: tool / VBScript without sinks (for comparison) | $(ms "$wall") | VBScript without sinks $(ms "$vbs") ($(count "vbs-$name" call) calls + $(count "vbs-$name" names) names, $(count "vbs-$name" event) events; its $(rpc "vbs-$name" dispatch) refused queries not subtracted) | $(ratio "$wall" "$vbs") | none | - |"
    if [ "$name" = open ]; then
      t=$(median tool-open@20000) f=$(median floor-open@20000)
      echo "| OpenBook (ブックを開く) of a book of 20,000 rows: tool / floor client | $(ms "$t") | floor client $(ms "$f") | $(ratio "$t" "$f") | <= 1.00 | $(reached "$t" "$f" 1.00) |"
    fi
  done <<'EOF'
open|OpenBook (ブックを開く)|-
create|CreateChart (チャート作成)|chart
format|FormatChart (チャートの操作)|chart
close|CloseExcel (エクセルを閉じて終了)|-
EOF
  with=0 without=0
  for name in open create format close; do
    with=$(awk -v a="$with" -v b="$(median "tool-$name-filter")" 'BEGIN { print a + b }')
    without=$(awk -v a="$without" -v b="$(median "tool-$name-nofilter")" 'BEGIN { print a + b }')
  done
  echo "| the four commands, message filter registered / not | $(ms "$with") (sum of the four medians) | without the filter $(ms "$without") | $(ratio "$with" "$without") | <= 1.02 | $(reached "$with" "$without" 1.02) |"
  typed=$(median query-typed-query)
  added=$(awk -v a="$(median query-typed-release)" -v b="$(median query-plain-release)" 'BEGIN { print a - b }')
  null=$(median query-null)
  echo "| a QueryInterface for _Workbook on a workbook object just returned, and the Release it adds | $(ms "$typed") ($(trips typed query) round trip) + $(ms "$added") ($(($(trips typed release) - $(trips plain release))) round trip) | null round trip $(ms "$null") | $(ratio "$(awk -v a="$typed" -v b="$added" 'BEGIN { print a + b }')" "$null") | none | - |"
  late=$(median busy-create)
  goal=$(awk -v r="$LONGEST_RETRY" 'BEGIN { print 1.5 * r * 1000 }')
  below=$(awk -v a="$late" -v g="$goal" 'BEGIN { print (a < g) ? "yes" : "no" }')
  echo "| CreateChart (チャート作成) meeting a busy spell: spell's end to done | $(ms "$late") (spells of $(sed 's/ $//; s/ /-/' <<<"$SPELLS") ms; $(head -1 <<<"$REJECTED")-$(tail -1 <<<"$REJECTED") calls rejected a run) | longest retry wait $LONGEST_RETRY ms | $(ratio "$late" "$((LONGEST_RETRY * 1000))") | < 1.5 x ($(ms "$goal")) | $below |"
  tool=$(median startup-tool)
  minimal=$(median startup-minimal)
  r=$(ratio "$tool" "$minimal")
  echo "| start-up to shown and idle | $(ms "$tool") | minimal window $(ms "$minimal") | $r | <= 1.10 | $(reached "$tool" "$minimal" 1.10) |"
  echo "| idle a minute, beside the application it showed: CPU, context switches | $IDLE_TOOL_MS ms, $IDLE_TOOL_SWITCHES switches | minimal window $IDLE_MINIMAL_MS ms, $IDLE_MINIMAL_SWITCHES switches | - | none | - |"
  size=$(stat -c %s "$BUILD/app/xlchart.exe")
  kib=$(awk -v b="$size" 'BEGIN { printf "%.1f", b / 1024 }')
  echo "| xlchart.exe size | $kib KiB ($size bytes) | goal 512 KiB | $(ratio "$kib" 512) | <= 512 KiB | $(reached "$size" 524288 1) |"
  imports=$(x86_64-w64-mingw32-objdump -p "$BUILD/app/xlchart.exe" | awk '/DLL Name:/ { print tolower($3) }' | sort -u)
  # What Windows itself provides; a runtime DLL (libstdc++, libgcc,
  # libwinpthread, msvcp, vcruntime) would have to lie beside the exe.
  system='^(kernel32|user32|gdi32|ole32|oleaut32|comdlg32|comctl32|advapi32|shell32|mpr|uuid|msvcrt|ucrtbase|api-ms-win-.*)\.dll$'
  others=$(grep -Ev "$system" <<<"$imports" || true)
  list=$(tr '\n' ' ' <<<"$imports" | sed 's/ $//; s/ /, /g')
  if [ -z "$others" ]; then
    echo "| DLLs needed beside the exe | none | imports only system DLLs: $list | - | none | yes |"
  else
    echo "| DLLs needed beside the exe | $(tr '\n' ' ' <<<"$others") | imports: $list | - | none | no |"
  fi
} >"$TABLE"

SPREAD=$(for s in tool-open floor-open vbs-sinks-open vbs-open tool-create floor-create vbs-sinks-create vbs-create \
                tool-format floor-format vbs-sinks-format vbs-format tool-close floor-close vbs-sinks-close vbs-close \
                tool-open@20000 floor-open@20000 startup-tool startup-minimal startup-minimal-cc6; do
  printf '%s %s ms, ' "$s" "$(quartiles "$s")"
done | sed 's/, $//')
FILTER_SPREAD=$(for name in open create format close; do
  printf '%s %s (%s ms with, %s ms without), ' "$name" \
    "$(ratio "$(median "tool-$name-filter")" "$(median "tool-$name-nofilter")")" \
    "$(quartiles "tool-$name-filter")" "$(quartiles "tool-$name-nofilter")"
done | sed 's/, $//')
FILTER_BLOCKS=$(for block in $(seq "$BLOCKS"); do
  with=0 without=0
  for name in open create format close; do
    with=$(awk -v a="$with" -v b="$(block_median "tool-$name-filter" "$block")" 'BEGIN { print a + b }')
    without=$(awk -v a="$without" -v b="$(block_median "tool-$name-nofilter" "$block")" 'BEGIN { print a + b }')
  done
  printf '%s, ' "$(ratio "$with" "$without")"
done | sed 's/, $//')
null_pair() {  # sample name -> "with / without ms"
  local with=0 without=0 name
  for name in open create format close; do
    with=$(awk -v a="$with" -v b="$(median "$1-$name-filter")" 'BEGIN { print a + b / 4 }')
    without=$(awk -v a="$without" -v b="$(median "$1-$name-nofilter")" 'BEGIN { print a + b / 4 }')
  done
  printf '%.3f / %.3f ms (ratio %s)' "$(awk -v u="$with" 'BEGIN { print u / 1000 }')" \
    "$(awk -v u="$without" 'BEGIN { print u / 1000 }')" "$(ratio "$with" "$without")"
}
round_trips() {  # tool|floor
  local name d u c o all floor
  for name in open create format close; do
    d=$(rpc "$1-$name" dispatch) u=$(rpc "$1-$name" remunknown) c=$(rpc "$1-$name" connection)
    o=$(rpc "$1-$name" other)
    all=$((d + u + c + o))
    floor=$(awk -v n="$all" -v rt="$(median "null-$name")" 'BEGIN { print n * rt }')
    printf '%s %d (%d IDispatch, %d QueryInterface/Release, %d connection point, %d other), wall / (all x null) %s; ' \
      "$name" "$all" "$d" "$u" "$c" "$o" "$(ratio "$(median "$1-$name")" "$floor")"
  done | sed 's/; $//'
}
ROUND_TRIPS=$(round_trips tool)
FLOOR_TRIPS=$(round_trips floor)

cat "$TABLE"
cat <<EOF

Notes ($(date -u '+%Y-%m-%d %H:%M UTC'), medians of $((BLOCKS * PER_BLOCK)) runs of each command (without and with the message filter), $RUNS busy-spell runs and $RUNS start-ups of each exe; load average $LOAD at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end, on $(nproc) CPUs shared with other work):
- Wall times are the commands of commands/commands.h timed in-process by bench/xlbench.exe (QueryPerformanceCounter around one call of the function on the tool's three handles), without the window; 20 ms pause before each run. Open re-opens over a bound book of the visible stand-in, each chart is made on a freshly opened book, format runs on the chart one create made, each close quits a stand-in of its own started and given the book untimed. The tool (plain, and without and with its message filter), the floor client and the VBScript peer with and without sinks run in turn in $BLOCKS blocks of $PER_BLOCK runs each, in the reverse order in every other block.
- Spread, first to third quartile: $SPREAD.
- Calls are the stand-in journal's "call" (Invoke) and "names" (GetIDsOfNames) lines of one run. The first open, which starts the server, makes $(count tool-open-first call) calls + $(count tool-open-first names) names. Not in the floor but round trips too: connection-point advise/unadvise (journal: open $(count tool-open advise)+$(count tool-open unadvise), close $(count tool-close unadvise)), QueryInterface for the typed interfaces and the final Release of each object.
- All COM calls the tool's process makes in one run, seen by a channel hook (CoRegisterChannelHook), each a round trip: $ROUND_TRIPS. The floor client's: $FLOOR_TRIPS.
- Events the application fired into the sinks in one run (journal "event" lines; each VT_DISPATCH argument is one more Release back): tool open $(count tool-open event), create $(count tool-create event), format $(count tool-format event), close $(count tool-close event); the floor client the same (its journal equals the tool's); VBScript with sinks $(count vbs-sinks-open event), $(count vbs-sinks-create event), $(count vbs-sinks-format event), $(count vbs-sinks-close event); without sinks $(count vbs-open event), $(count vbs-create event), $(count vbs-format event), $(count vbs-close event).
- Floor client: bench/floor.cpp in xlbench.exe plays tests/e2e/protocol.cpp's sequences of the four commands in the states above (NextOpen, CreateChart, FormatChart, Shutdown of a visible application) on raw IDispatch: each member by its DISPID, a GetIDsOfNames where the table has one, no typed QueryInterface, a result asked for only where a later row uses the object or the member is a get, each object released after its last use (the objects Open and Add return asked for, as the tool uses them: Wine holds one not asked for until the process ends), and bench/sinks/sink.h's sinks (S_OK to every event) advised and unadvised at the table's rows. The script requires that the application receives from it exactly what it receives from the tool (calls, names, advises, unadvises and events, in order).
- Null round trip: IDispatch::Invoke of a DISPID the stand-in does not know (DISP_E_MEMBERNOTFOUND) on the application handle's proxy, from the same STA, 200 times in each block on the same server in the state the command meets; a trivial get (Visible) in turn with them: $(ms "$(median get-open)") (open's state), $(ms "$(median get-format)") (format's).
- VBScript peers: bench/vbs/*.vbs under the 64-bit cscript (wine64), CreateObject("Excel.Application"), every member by name, in the tool's order (the open reads Hwnd, looks the file's name up among the open workbooks, puts the macro security to ByUI for the Open and back, and activates the workbook the Open answered, the chart commands activate the tool's workbook and sheet first); with sinks, XlBench.Sinks (bench/sinks/, in-process) advises a sink answering S_OK where the tool's handles advise theirs (the application at its start, the workbook and worksheet when bound) and unadvises it where the tool does, as Wine's cscript cannot advise one itself; each run timed inside the script with the in-process XlBench.Clock (bench/clock/, about 2 us a read), since Wine's Timer steps in 1/256 s. The scripts cannot take the tool's lock on the application's window (LockWindowUpdate), so the chart peers leave it out. Their call counts are the journal's, where the script's Worksheets("Sheet1"), one round trip, shows as two calls (the stand-in forwards it to Sheets._Default). Their COM round trips in one run, counted in cscript by the clock's channel hook (IDispatch, QueryInterface/Release): with sinks open $(rpc vbs-sinks-open dispatch)+$(rpc vbs-sinks-open remunknown), create $(rpc vbs-sinks-create dispatch)+$(rpc vbs-sinks-create remunknown), format $(rpc vbs-sinks-format dispatch)+$(rpc vbs-sinks-format remunknown), close $(rpc vbs-sinks-close dispatch)+$(rpc vbs-sinks-close remunknown), against the floor client's QueryInterface/Release $(rpc floor-open remunknown), $(rpc floor-create remunknown), $(rpc floor-format remunknown), $(rpc floor-close remunknown): Wine's vbscript sends a QueryInterface for IDispatchEx, refused, before each IDispatch round trip. The rows "less its own refused queries" subtract one refused query per IDispatch round trip of the peer, at the median of a refused query (below); the rows without sinks do not.
- Books of many rows: tests/fixtures/recipe's pinned SheetJS writes "Sheet1" with the sample's A1:C4 and then a product and two numbers a row (bench/books.js). Open, tool / floor client: the sample $(ms "$(median tool-open)") / $(ms "$(median floor-open)") ($(ratio "$(median tool-open)" "$(median floor-open)")), 1,000 rows $(ms "$(median tool-open@1000)") / $(ms "$(median floor-open@1000)") ($(ratio "$(median tool-open@1000)" "$(median floor-open@1000)")), 20,000 rows $(ms "$(median tool-open@20000)") / $(ms "$(median floor-open@20000)") ($(ratio "$(median tool-open@20000)" "$(median floor-open@20000)")); the books' processes run in the same blocks as the others, tool and floor client in turn.
- QueryInterface on a fresh object: bench/xlbench.exe query, $RUNS runs in turn on the stand-in with the sample bound, ActiveWorkbook got (a new object each time) and released; medians (round trips, by the channel hook): null round trip $(ms "$(median query-null)"); the get $(ms "$(median query-plain-get)"), its release $(ms "$(median query-plain-release)") ($(trips plain release)); queried for _Workbook (typed: Wine's type library marshaler builds the interface's proxy here and its stub in the application) $(ms "$(median query-typed-query)") ($(trips typed query)), released $(ms "$(median query-typed-release)") ($(trips typed release)); for IConnectionPointContainer $(ms "$(median query-cpc-query)") ($(trips cpc query)), released $(ms "$(median query-cpc-release)") ($(trips cpc release)); for both one by one $(ms "$(median query-typed-cpc-query)") ($(trips typed-cpc query)), released $(ms "$(median query-typed-cpc-release)") ($(trips typed-cpc release)); both at once (IMultiQI) $(ms "$(median query-typed-cpc-at-once-query)") ($(trips typed-cpc-at-once query)), released $(ms "$(median query-typed-cpc-at-once-release)") ($(trips typed-cpc-at-once release)); a query refused (IDispatchEx on the application) $(ms "$(median query-refused)") ($(trips refused query)).
- Message filter: bench/xlbench.exe time ... filter runs each command without and with the tool's xl::MessageFilterRegistration (IMessageFilter and its ticker thread) in turn in one process (without, with, with, without, ...), the filter registered before a run's untimed set-up and revoked after it; nothing is busy. $PER_BLOCK runs of each kind in each of the $BLOCKS blocks. Filter / no filter of each command's median, with the first to third quartiles: $FILTER_SPREAD. Sum of the four medians, block by block: $FILTER_BLOCKS. Mean of the four states' medians with / without the filter ($((BLOCKS * 200)) of each kind): null Invoke $(null_pair null), a Visible get through the tool's call layer $(null_pair get).
- Busy spell: bench/xlbench.exe busy, $RUNS runs on the stand-in with its journal on, the tool's message filter registered. Each run opens the book afresh (untimed), writes BusyMs (spells of $(sed 's/ $//; s/ /-/' <<<"$SPELLS") ms, stepping through one longest retry wait so that the spell ends at every point between two attempts alike) in $STANDIN_KEY, sends WM_APP+0x103 to the stand-in's XLMAIN window (the spell starts while the stand-in answers it; the send took $(ms "$(median busy-reload)")) and starts CreateChart at once; the figure is its completion less (the send's start + BusyMs), so at most the send's time too large. Quartiles $(quartiles busy-create) ms, the largest $(awk '$1 == "sample" && $2 == "busy-create" { if ($3 > m) m = $3 } END { printf "%.1f", m / 1000 }' "$SAMPLES") ms. Every run met the spell: the stand-in journaled $(head -1 <<<"$REJECTED") to $(tail -1 <<<"$REJECTED") rejected calls in each (the tool's retry waits $RETRY_WAITS ms), then the run's $BUSY_CALLS calls.
- Idle: bench/xlbench.exe idle starts the tool and the minimal window (each alone in its folder, as for the start-up), picks the sample in the tool through its dialog, waits for the application's window and 2 s more, then leaves both alone for $IDLE_SECONDS s; the figures are their Unix processes' CPU time (all threads, /proc/<pid>/task/*/schedstat) and context switches (voluntary and not, summed over /proc/<pid>/task/*/status) in that time, scaled to a minute. What the tool costs idle is its watch of the application: under Wine, which tells of no window's show or hide, a look a second (a window's state, no call to the application).
- Start-up: bench/xlbench.exe startup: CreateProcess of the exe alone in an empty folder, WaitForInputIdle, then polled (1 ms) until its top-level window ("Form1", "MinimalWindow") is visible; each start ended with TerminateProcess (a close would run the tool's shutdown, which attaches to the application). The three exes in turn: the tool, the minimal window, and the minimal window with the tool's manifest (common controls 6) and one button (bench/minimal_window_cc6.rc), which Wine draws with comctl32, loaded for it: tool $(ms "$(median startup-tool)"), minimal $(ms "$(median startup-minimal)"), with common controls 6 $(ms "$(median startup-minimal-cc6)"); tool / that $(ratio "$(median startup-tool)" "$(median startup-minimal-cc6)"), that / minimal $(ratio "$(median startup-minimal-cc6)" "$(median startup-minimal)").
EOF
