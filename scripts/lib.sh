# shellcheck shell=bash
# Shared set-up for the run and test commands: packages, locale, display,
# Wine prefix. Sourced, not run. Every step is idempotent and says what it does.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The Windows builds: gcc x86_64 (the one run under Wine), clang x86_64 and
# gcc i686; the native build of the portable code.
BUILD=${BUILD:-$ROOT/build}
CLANG_BUILD=${CLANG_BUILD:-$ROOT/build-clang}
I686_BUILD=${I686_BUILD:-$ROOT/build-i686}
NATIVE_BUILD=${NATIVE_BUILD:-$ROOT/build-native}
export WINEPREFIX=${WINEPREFIX:-$BUILD/wineprefix}
# The 32-bit prefix the i686 build's unit tests run in.
WINEPREFIX32=${WINEPREFIX32:-$I686_BUILD/wineprefix}
# Parallel build jobs and tests run at once (TEST_JOBS and I686_TEST_JOBS, for the two
# Wine runs): a few on a developer's machine, which others share; on CI,
# which has the machine to itself, all cores for the builds, and for the
# two Wine runs, which go side by side, twice the cores in all, three
# fifths of them for x86_64, whose fault sweep gives it half as many
# test-seconds again: so both end together (128 s and 119 s here; 155 s
# and 108 s with as many tests as cores for each). A Wine test mostly waits
# on its programs (the whole command kept 4 to 6 of 15 cores busy), but
# more at once no longer ends sooner: with 22 and 15 each test took a
# fifth longer, and the runs 127 s and 114 s.
if [ -n "${CI:-}" ]; then JOBS=${JOBS:-$(nproc)}; else JOBS=${JOBS:-2}; fi
if [ -n "${CI:-}" ]; then TEST_JOBS=${TEST_JOBS:-$(($(nproc) * 6 / 5))}; else TEST_JOBS=${TEST_JOBS:-4}; fi
if [ -n "${CI:-}" ]; then I686_TEST_JOBS=${I686_TEST_JOBS:-$(($(nproc) * 4 / 5))}; else I686_TEST_JOBS=${I686_TEST_JOBS:-$TEST_JOBS}; fi
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono, no Gecko, and no desktop menus made from the prefix's start menu.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
# New build folders are made for Ninja, which compiles a target's objects
# while the targets it links are still building (make waits for them: the
# x86_64 build took 64 s at -j8 with make, 46 s with Ninja). A folder
# configured before keeps the generator it has.
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}

# fonts-wine has the Marlett font Wine draws the caption buttons with; it is
# only a recommendation of wine, and recommendations are not installed.
# wine32:i386 runs the i686 build's unit tests. What the builds need (Wine's
# libraries of both widths among it: the stand-in's type library imports
# their stdole2.tlb), then what runs the programs (the test command
# installs the second beside the builds).
BUILD_PACKAGES="cmake make ninja-build g++ googletest mingw-w64 g++-mingw-w64-x86-64 g++-mingw-w64-i686
  mingw-w64-tools clang lld zip shellcheck ccache libwine libwine:i386"
RUN_WINE_PACKAGES="wine wine64 wine32:i386 fonts-wine locales"
RUN_DISPLAY_PACKAGES="xvfb xauth x11-utils imagemagick fonts-ipafont-gothic"
PACKAGES="$BUILD_PACKAGES $RUN_WINE_PACKAGES $RUN_DISPLAY_PACKAGES"

say() { printf '==> %s\n' "$*" >&2; }

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# While the test command installs the RUN_ packages beside the builds, it
# holds the lock file PACKAGES_LOCK: whatever needs a package, the locale or
# a display waits here until they are in (and apt is free). WINE_LOCK it
# lets go once Wine and the locale are in: the prefix's making waits only
# for those.
wait_for_packages() { [ -z "${PACKAGES_LOCK:-}" ] || flock -s "$PACKAGES_LOCK" true; }
wait_for_wine() { [ -z "${WINE_LOCK:-}" ] || flock -s "$WINE_LOCK" true; }

ensure_packages() {  # [package...]   (default: $PACKAGES)
  wait_for_packages
  local missing=() p
  # shellcheck disable=SC2048,SC2086  # the list is words
  for p in ${*:-$PACKAGES}; do
    # A program already on the PATH counts (npm comes with some nodejs builds,
    # whose package then conflicts with Debian's npm). Only a file: test.sh
    # has a function named clang, which `command -v` also finds, and a fresh
    # machine then went without the compiler.
    type -P "$p" >/dev/null 2>&1 && continue
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} = 0 ] && return 0
  say "installing packages: ${missing[*]} (about a minute)"
  case " ${missing[*]}" in
    *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386 ;;
  esac
  as_root apt-get update -qq >/dev/null
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

ensure_locale() {
  wait_for_packages
  if LC_ALL=C locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then return 0; fi
  say "generating the ja_JP.UTF-8 locale"
  as_root sh -c "grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' >> /etc/locale.gen"
  as_root locale-gen >/dev/null
}

ensure_display() {
  wait_for_packages
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  local n
  # A locked display belongs to another run (another developer's, maybe):
  # take the next free number rather than draw on someone else's screen.
  for n in $(seq 99 -1 80); do
    [ -e "/tmp/.X$n-lock" ] && continue
    say "starting Xvfb on :$n"
    # Every Wine thread with a window holds a connection of its own, about
    # eight for a test, and the two Wine runs share this server: with all
    # cores (30 tests at once) they passed Xvfb's default of 256 clients,
    # and a refused connection failed the open dialog or a question box
    # ("Maximum number of clients reached").
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -maxclients 2048 >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=:$n
    # Waited for while it lives (a loaded machine starts it slowly). Two
    # runs starting at once may both pick this number: the one whose Xvfb
    # lost (the lock holds the winner's pid) takes the next.
    local tries=600
    while kill -0 "$XVFB_PID" 2>/dev/null && [ $((tries -= 1)) -gt 0 ]; do
      if xdpyinfo >/dev/null 2>&1; then
        [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$XVFB_PID" ] && return 0
        break
      fi
      sleep 0.1
    done
    kill "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
  done
  echo "could not start Xvfb" >&2; return 1
}

# A path of this machine as Wine's drive Z: shows it to Windows programs.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# With wine32 installed plain 'wine reg' is the 32-bit reg, whose HKLM\Software
# writes land in the 32-bit view: in a 64-bit prefix write the 64-bit one.
wine_reg() {
  if [ "$WINEARCH" = win64 ]; then wine reg "$@" /reg:64; else wine reg "$@"; fi </dev/null >/dev/null 2>&1
}

ensure_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    say "making the Wine prefix $WINEPREFIX (about 10 s)"
    mkdir -p "$WINEPREFIX"
    wine wineboot -i </dev/null >/dev/null 2>&1
    wineserver -w
  fi
  # Every program of the prefix runs in one virtual desktop, the primary monitor.
  wine_reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f
  wine_reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1920x1080 /f
  # A crashing program ends at once instead of waiting in the debugger, so
  # that a test sees the crash instead of a hang.
  wine_reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f
  wine_reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /d 1 /f
  # Wine's services that nothing here uses are not started with the prefix
  # (each test's prefix starts its own): the event log, the network's
  # drivers and plug and play. The start takes 0.93 s instead of 1.12 s.
  local service
  for service in Eventlog NDIS nsiproxy PlugPlay; do
    wine_reg add "HKLM\\System\\CurrentControlSet\\Services\\$service" /v Start /t REG_DWORD /d 4 /f
  done
  # The caption buttons are drawn with Marlett (fonts-wine). This Wine reads
  # no fonts from its own folder, /usr/share/wine/fonts, only the prefix's
  # and fontconfig's, so the font goes into the prefix; without it the close
  # box shows an "r".
  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  [ -f "$fonts/marlett.ttf" ] || { mkdir -p "$fonts" && cp /usr/share/wine/fonts/marlett.ttf "$fonts/"; }
  # The Japanese UI font maps to IPA P Gothic, which has its metrics.
  local face
  for face in 'ＭＳ Ｐゴシック' 'MS PGothic' 'MS UI Gothic' 'ＭＳ ゴシック' 'MS Gothic' 'Meiryo UI'; do
    wine_reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d IPAPGothic /f
  done
}

start_wine() {
  # Start wineserver and Wine's services with their output elsewhere, so
  # that they do not hold a test's output pipe open. -p fails while a server
  # runs: one lingering after an earlier command (wine reg) ends within a
  # second, one already persistent is simply used.
  # A server left from another display would put our windows there.
  [ -n "${XVFB_PID:-}" ] && stop_wine && wineserver -w 2>/dev/null
  for _ in $(seq 10); do
    wineserver -p </dev/null >/dev/null 2>&1 && break
    sleep 0.2
  done
  wine cmd /c exit </dev/null >/dev/null 2>&1
}

# (No server running is no failure: under set -e a failing last command of
# an && list would end the caller, an exit trap's too.)
stop_wine() { if [ -d "$WINEPREFIX" ]; then wineserver -k >/dev/null 2>&1 || true; fi; }

# The 32-bit prefix for the command given: WINEPREFIX32, WINEARCH=win32.
USED_PREFIX32=
in_prefix32() { USED_PREFIX32=1; WINEPREFIX=$WINEPREFIX32 WINEARCH=win32 "$@"; }

# The clean-up of every command, run when it exits however it ends: the
# command's own step, if given (on_exit_cleanup rm -rf "$dir"), then the
# Wine servers of its prefixes and the Xvfb it started.
on_exit_cleanup() {
  EXIT_STEP=("$@")
  trap run_exit_cleanup EXIT
}
run_exit_cleanup() {
  [ ${#EXIT_STEP[@]} -gt 0 ] && "${EXIT_STEP[@]}"
  stop_wine
  [ -n "$USED_PREFIX32" ] && in_prefix32 stop_wine
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
  true
}

# The compilers run through ccache where it is installed: a clean clone of
# sources compiled here before (another clone's, an earlier commit's) takes
# the objects from the cache instead of compiling them again. Paths under
# the clone are hashed relative to it, so that any clone's objects serve.
# CCACHE_DISABLE=1 compiles everything (the release check does).
export CCACHE_BASEDIR=$ROOT
compiler_cache() {
  if type -P ccache >/dev/null; then
    echo -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
  fi
}

build_cross() {  # [build folder] [toolchain file in cmake/] [cmake --build options...]
  local dir=${1:-$BUILD} toolchain=${2:-mingw-w64.cmake}
  shift $(($# < 2 ? $# : 2))
  say "building for Windows with cmake/$toolchain in $dir"
  # shellcheck disable=SC2046  # the launcher's options are words
  cmake -S "$ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/$toolchain" \
        -DCMAKE_BUILD_TYPE=Release $(compiler_cache) >/dev/null
  cmake --build "$dir" -j"$JOBS" "$@"
}

build_native() {
  say "building the portable code natively in $NATIVE_BUILD"
  # shellcheck disable=SC2046
  cmake -S "$ROOT/tests/native" -B "$NATIVE_BUILD" -DCMAKE_BUILD_TYPE=Debug $(compiler_cache) >/dev/null
  cmake --build "$NATIVE_BUILD" -j"$JOBS"
}

# --- Phases and their wall times ---------------------------------------------

# Runs a command as a named phase and notes when it started and how long it
# took in PHASE_FILE (the caller makes it), for print_phases; the command's
# status is the phase's. Phases run in the background note theirs too.
PHASE_FILE=${PHASE_FILE:-}
PHASE_ZERO=${PHASE_ZERO:-$(date +%s)}
export PHASE_FILE PHASE_ZERO
phase() {  # name command...
  local name=$1 start status=0
  shift
  start=$(date +%s)
  # In the background, so that the steps of the command stop at their
  # first failure (set -e does not hold inside an `||`).
  "$@" &
  wait $! || status=$?
  [ -z "$PHASE_FILE" ] ||
    printf '%s|%s|%s|%s\n' "$name" "$((start - PHASE_ZERO))" "$(($(date +%s) - start))" "$status" >>"$PHASE_FILE"
  return $status
}
print_phases() {
  local name from seconds status
  [ -n "$PHASE_FILE" ] && [ -s "$PHASE_FILE" ] || return 0
  printf '\nwall time of each phase (started at, from the start of the run):\n' >&2
  sort -t'|' -k2,2n "$PHASE_FILE" | while IFS='|' read -r name from seconds status; do
    printf '  %-46s %4d s  (at %4d s)%s\n' "$name" "$seconds" "$from" \
      "$([ "$status" = 0 ] || echo "  failed, status $status")" >&2
  done
  printf '  %-46s %4d s\n' "the whole run" "$(($(date +%s) - PHASE_ZERO))" >&2
}

# --- The prepared prefix the Wine tests clone (scripts/wine-test.sh) ---------

# The template of a build's test prefixes, wine-template/ in the build
# folder. Its base is made once (wineboot and the settings of ensure_prefix,
# 10 to 20 s), and can be made while the build runs; the stand-in is
# registered in it anew before every run, since the registration follows
# the build. Each runs in the template's own server, ended before the tests
# clone it.
make_template_base() {  # build folder, win64|win32
  (
    export WINEPREFIX=$1/wine-template WINEARCH=$2
    if [ ! -f "$WINEPREFIX/.xl-template" ]; then
      rm -rf "$WINEPREFIX"
      base=$(prefix_base "$2") || exit 1
      clone_prefix "$base" "$WINEPREFIX" || exit 1
      touch "$WINEPREFIX/.xl-template"
    fi
    wineserver -w
  )
}

# The prefix ensure_prefix makes, made once on this machine for each width
# and kept in its cache (wineboot takes 20 s under the build's load, a
# clone a tenth of a second). Its name holds what it is made of: Wine's
# version and its wine.inf (a changed one would make wineboot update the
# clones' system files, which are links to it), and ensure_prefix itself.
# Two runs making it at once: the first to finish gives it, the other's goes.
# (Every base holds the system folders of the templates cloned from it, by
# hard links, so one removed takes nothing from them.)
PREFIX_CACHE=${PREFIX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/xlchart}
prefix_base() {  # win64|win32; prints the folder
  wait_for_wine
  local key dir making
  key=$({ echo "$1"; wine --version; stat -c %Y /usr/share/wine/wine.inf; declare -f ensure_prefix; } |
        sha256sum | cut -c1-16)
  dir=$PREFIX_CACHE/prefix-$1-$key
  if [ ! -f "$dir/.xl-base" ]; then
    mkdir -p "$PREFIX_CACHE"
    making=$(mktemp -d "$PREFIX_CACHE/.making-XXXXXXXX")
    (export WINEPREFIX=$making/prefix WINEARCH=$1; ensure_prefix >&2; wineserver -w)
    # Only a prefix wineboot made is kept for later runs.
    [ -f "$making/prefix/system.reg" ] ||
      { rm -rf "$making"; echo "prefix_base: wineboot made no $1 prefix" >&2; return 1; }
    touch "$making/prefix/.xl-base"
    # A base there already is another run's, made meanwhile; none is a failure.
    mv -T "$making/prefix" "$dir" 2>/dev/null || [ -f "$dir/.xl-base" ] ||
      { rm -rf "$making"; echo "prefix_base: no base in $dir" >&2; return 1; }
    rm -rf "$making"
  fi
  # Bases of other recipes that no run took for a day go.
  touch "$dir/.xl-base"
  find "$PREFIX_CACHE" -mindepth 2 -maxdepth 2 -path "*/prefix-$1-*/.xl-base" -mtime +0 -printf '%h\n' |
    while read -r old; do rm -rf "$old"; done
  echo "$dir"
}
make_template() {  # build folder, win64|win32
  wait_for_packages
  make_template_base "$1" "$2"
  (
    export WINEPREFIX=$1/wine-template WINEARCH=$2
    wine "$1/standin/xlstandin.exe" /regserver </dev/null >/dev/null 2>&1
    wineserver -w
    # The machine's own drive C: as a network share, \\localhost\c, for the
    # tests of files reached by a UNC path (Wine maps \\server\share to
    # dosdevices/unc/server/share).
    mkdir -p "$WINEPREFIX/dosdevices/unc/localhost"
    ln -sfn ../../../drive_c "$WINEPREFIX/dosdevices/unc/localhost/c"
  )
  # A run killed before its clean-up leaves its clones behind (and their
  # servers, ended first); the list of teardown crashes is the last run's.
  remove_clones "$1"
  rm -f "$1/wine-template.teardown-crashes"
}

# A copy of a prefix made in a tenth of a second (a full copy takes 2.4 s
# here, and ext4 makes no reflinks): the system folders, 1.2 GB that Wine
# only reads, are hard links; the registry files, the users' folders and
# everything else, which Wine writes, are copied.
clone_prefix() {  # template, new prefix; fails at the first copy that fails
  local from=$1 to=$2 f
  [ -f "$from/system.reg" ] || { echo "clone_prefix: no prefix in '$from'" >&2; return 1; }
  mkdir -p "$to/drive_c/windows" || return
  for f in "$from"/* "$from"/.update-timestamp; do
    [ "${f##*/}" = drive_c ] || cp -a "$f" "$to/" || return
  done
  for f in "$from"/drive_c/*; do
    [ "${f##*/}" = windows ] || cp -a "$f" "$to/drive_c/" || return
  done
  for f in "$from"/drive_c/windows/*; do
    case ${f##*/} in
      system32|syswow64|winsxs) cp -al "$f" "$to/drive_c/windows/" || return ;;
      *) cp -a "$f" "$to/drive_c/windows/" || return ;;
    esac
  done
}

# The Wine loader for WINEARCH's programs. With wine32 installed, Debian's
# `wine` is the 32-bit loader: given a 64-bit program it runs start.exe,
# which starts the program as a second process, an extra start that failed
# now and then under load ("ShellExecuteEx failed: internal error": the new
# process was gone before it reached its server). The 64-bit loader runs a
# 64-bit program as the first process itself.
wine_loader() {
  if [ "$WINEARCH" = win64 ] && [ -x /usr/lib/wine/wine64 ]; then echo /usr/lib/wine/wine64; else echo wine; fi
}

# Ends the servers of clones a killed run left behind, and the clones.
remove_clones() {  # build folder
  local run
  for run in "$1"/wine-template.runs/*/; do
    if [ -d "$run/prefix" ]; then WINEPREFIX=${run}prefix wineserver -k >/dev/null 2>&1 || true; fi
  done
  rm -rf "$1/wine-template.runs"
}

register_standin() {  # [build folder]
  say "registering the stand-in server in the prefix"
  wine "${1:-$BUILD}/standin/xlstandin.exe" /regserver </dev/null >/dev/null 2>&1
}
