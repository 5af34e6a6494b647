#!/usr/bin/env bash
# What a release exe promises, read from its headers and resources with
# binutils: it imports Windows' own DLLs only, it has ASLR (DYNAMIC_BASE),
# DEP (NX_COMPAT) and, as a 64-bit exe, high-entropy ASLR (HIGH_ENTROPY_VA),
# no link time in its header, its manifest as resource 1, and, with
# --version, that version in its version resource. One line per exe; any
# broken promise fails the run, named.
#   scripts/pe-check.sh [--version 1.2.3] exe...
set -euo pipefail

# Present on every Windows the tool runs on; any other DLL (a MinGW runtime
# such as libstdc++-6.dll or libwinpthread-1.dll) would have to lie beside
# the exe.
SYSTEM_DLLS="advapi32.dll comctl32.dll comdlg32.dll gdi32.dll kernel32.dll msvcrt.dll
  mpr.dll ole32.dll oleaut32.dll shell32.dll shlwapi.dll user32.dll uxtheme.dll version.dll"
OBJDUMP=x86_64-w64-mingw32-objdump  # reads 32-bit images too
WINDRES=x86_64-w64-mingw32-windres

VERSION=
if [ "${1:-}" = --version ]; then VERSION=$2; shift 2; fi
[ $# -gt 0 ] || { echo "usage: $0 [--version X.Y.Z] exe..." >&2; exit 2; }

# An unsigned little-endian field of the file: offset, size in bytes.
field() { od -An -tu"$3" -j"$2" -N"$3" --endian=little "$1" | tr -d ' '; }

check_exe() {
  local exe=$1 problems=() pe magic kind chars stamp dll dlls=() flags=()
  pe=$(field "$exe" 60 4)                 # e_lfanew
  [ "$(field "$exe" "$pe" 4)" = 17744 ] || { echo "pe-check: $exe: FAILED: not a PE image"; return 1; }
  stamp=$(field "$exe" $((pe + 8)) 4)     # FileHeader.TimeDateStamp
  magic=$(field "$exe" $((pe + 24)) 2)    # OptionalHeader.Magic
  chars=$(field "$exe" $((pe + 24 + 70)) 2)  # DllCharacteristics, same place in both kinds
  case $magic in
    523) kind="PE32+ (64-bit)" ;;
    267) kind="PE32 (32-bit)" ;;
    *) echo "pe-check: $exe: FAILED: optional header magic $magic"; return 1 ;;
  esac

  (( chars & 0x40 )) && flags+=(DYNAMIC_BASE) || problems+=("no ASLR (DYNAMIC_BASE)")
  (( chars & 0x100 )) && flags+=(NX_COMPAT) || problems+=("no DEP (NX_COMPAT)")
  if (( chars & 0x20 )); then
    flags+=(HIGH_ENTROPY_VA)
  elif [ "$magic" = 523 ]; then
    problems+=("no high-entropy ASLR (HIGH_ENTROPY_VA)")
  fi
  [ "$stamp" = 0 ] || problems+=("link time stamp $stamp in the header")

  while read -r dll; do
    dll=${dll,,}
    dlls+=("$dll")
    [[ " ${SYSTEM_DLLS//$'\n'/ } " == *" $dll "* ]] || problems+=("imports $dll, not a system DLL")
  done < <("$OBJDUMP" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
  [ ${#dlls[@]} -gt 0 ] || problems+=("no import table read")

  local rc="" manifest=""
  # RT_MANIFEST (24), resource 1: the manifest the loader reads at start.
  if rc=$("$WINDRES" -i "$exe" -O rc 2>/dev/null); then
    manifest=$(printf '%s\n' "$rc" | sed -n '/^1 24 /,/^END/p')
  fi
  if [ -z "$manifest" ]; then
    problems+=("no manifest resource (RT_MANIFEST 1)")
  else
    grep -q 'Microsoft.Windows.Common-Controls""[^"]*version=""6\.0\.0\.0' <<<"$manifest" ||
      problems+=("manifest without the common controls 6 dependency")
    grep -q 'requestedExecutionLevel level=""asInvoker""' <<<"$manifest" ||
      problems+=("manifest without asInvoker")
  fi
  local version_note=""
  if [ -n "$VERSION" ]; then
    local dotted="$VERSION.0" commas="${VERSION//./, }, 0"
    grep -qx " FILEVERSION $commas" <<<"$rc" || problems+=("FILEVERSION is not $commas")
    grep -qx " PRODUCTVERSION $commas" <<<"$rc" || problems+=("PRODUCTVERSION is not $commas")
    grep -q "VALUE \"FileVersion\", \"$dotted\"" <<<"$rc" || problems+=("FileVersion is not $dotted")
    grep -q "VALUE \"ProductVersion\", \"$dotted\"" <<<"$rc" || problems+=("ProductVersion is not $dotted")
    version_note="; version $dotted"
  fi

  if [ ${#problems[@]} -gt 0 ]; then
    local p
    for p in "${problems[@]}"; do echo "pe-check: $exe: FAILED: $p"; done
    return 1
  fi
  echo "pe-check: $exe: $kind; ${flags[*]}; imports ${dlls[*]} (system DLLs only);" \
       "manifest resource 1 (common controls 6, asInvoker)$version_note; link time stamp 0: ok"
}

failed=0
for exe in "$@"; do check_exe "$exe" || failed=1; done
exit $failed
