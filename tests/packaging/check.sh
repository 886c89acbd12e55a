#!/usr/bin/env bash
# Checks the desktop integration and the Debian package of a configured build directory:
#   tests/packaging/check.sh <build dir>
# Validates the desktop entry and the AppStream metadata the build translated, and that they speak
# every language of po/LINGUAS; builds the package with CPack, runs lintian on it, checks the icons
# and the installed file set, then extracts the package into a temporary root and starts the
# program from the desktop entry's Exec line under a private X server, window manager and session
# bus (tests/desktop, with window_check.sh), to see that its window names the desktop entry; and
# starts it in a German session with the service out of reach, as packaged and with a plural entry
# added to its German catalogue, to read its notice in German (language_check.py).
# Every failed check is printed; the exit status is non-zero if any failed.
set -uo pipefail

if [ $# -ne 1 ] || [ ! -f "$1/CMakeCache.txt" ]; then
  echo "usage: $0 <configured build dir>"
  exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
py=/usr/bin/python3
inspect="$py $here/pkg_inspect.py"

app_id=dating.velmora.client
# The build's, translated from the sources packaging/*.in with the catalogues of po/.
desktop_src=$build/packaging/$app_id.desktop
metainfo_src=$build/packaging/$app_id.metainfo.xml
deb_name=velmora_0.1.0_amd64.deb
# Bundle file name and the hicolor size directory it is installed under.
icons=("32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256" "icon.png:512x512")

work=$(mktemp -d /tmp/velmora-pkg.XXXXXX)
failures=()

fail() {
  echo "FAIL: $*"
  failures+=("$*")
}
ok() { echo "ok: $*"; }

# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

finish() {
  if [ ${#failures[@]} -eq 0 ]; then
    echo "packaging check passed"
    exit 0
  fi
  echo "packaging check FAILED (${#failures[@]}):"
  printf '  %s\n' "${failures[@]}"
  exit 1
}

# --- Validators: any warning counts as a failure; AppStream's informational notes do not. ---
if ! cmake --build "$build" --target velmora_desktop_files >"$work/desktop-files.log" 2>&1; then
  cat "$work/desktop-files.log"
  fail "building the translated desktop entry and metadata"
  finish
fi
if ! out=$(desktop-file-validate "$desktop_src" 2>&1) || [ -n "$out" ]; then
  fail "desktop-file-validate $desktop_src: $out"
else
  ok "desktop-file-validate"
fi

out=$(appstreamcli validate --no-net "$metainfo_src" 2>&1)
rc=$?
if [ $rc -ne 0 ] || grep -qE '^[EW]:' <<<"$out"; then
  fail "appstreamcli validate --no-net $metainfo_src:"$'\n'"$out"
else
  ok "appstreamcli validate"
fi

# Every language the program speaks: the entry's translated keys and the listing's texts.
languages=()
while IFS= read -r language; do
  case $language in '' | '#'*) continue ;; esac
  languages+=("$language")
done <"$src/po/LINGUAS"
untranslated=()
for language in "${languages[@]}"; do
  for key in GenericName Comment Keywords; do
    grep -q "^$key\[$language\]=." "$desktop_src" || untranslated+=("desktop entry $key[$language]")
  done
  for element in summary p; do
    grep -q "<$element xml:lang=\"$language\">" "$metainfo_src" || untranslated+=("metadata <$element> in $language")
  done
done
if [ ${#untranslated[@]} -eq 0 ]; then
  ok "desktop entry and metadata translated into ${languages[*]}"
else
  fail "untranslated: ${untranslated[*]}"
fi

# --- The package. CPack builds what is out of date first. ---
echo "building the package (cpack)"
if ! (cd "$build" && cpack -G DEB -B "$work/cpack") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack"
  finish
fi
deb=$work/cpack/$deb_name
if [ ! -f "$deb" ]; then
  fail "cpack made no $deb_name: $(ls "$work/cpack")"
  finish
fi
ok "cpack made $deb_name"

for field in Package:velmora Version:0.1.0 Architecture:amd64; do
  value=$(dpkg-deb -f "$deb" "${field%%:*}")
  [ "$value" = "${field#*:}" ] || fail "control field ${field%%:*} is '$value', expected '${field#*:}'"
done
# Dependencies come from the binary's libraries, so the web engine and the toolkit must be there,
# and the sandbox's helpers are named.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libc6 bubblewrap xdg-dbus-proxy; do
  grep -qE "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
ok "control fields (Depends: $depends)"
# Media, emoji and spelling are recommended, not required: a minimal system may leave them out.
recommends=$(dpkg-deb -f "$deb" Recommends)
for pkg in gstreamer1.0-libav gstreamer1.0-plugins-good fonts-noto-color-emoji "hunspell-en-us | hunspell-dictionary"; do
  grep -qF -- "$pkg" <<<"$recommends" || fail "Recommends lacks $pkg: $recommends"
done
ok "control fields (Recommends: $recommends)"

# lintian fails the check on errors only; its warnings are printed for the record.
lintian --fail-on error --display-level '>=warning' "$deb" >"$work/lintian.log" 2>&1
rc=$?
sed 's/^/  lintian: /' "$work/lintian.log"
if [ $rc -ne 0 ] || grep -q '^E: ' "$work/lintian.log"; then
  fail "lintian reported errors"
else
  ok "lintian (no errors)"
fi

root=$work/root
dpkg-deb -x "$deb" "$root" || {
  fail "dpkg-deb -x"
  finish
}

# --- Installed files: the package and a plain cmake --install into another prefix agree. ---
expected=(
  bin/velmora
  "share/applications/$app_id.desktop"
  "share/metainfo/$app_id.metainfo.xml"
  share/doc/velmora/copyright
  share/doc/velmora/changelog.gz
  share/man/man1/velmora.1.gz
)
for entry in "${icons[@]}"; do
  expected+=("share/icons/hicolor/${entry#*:}/apps/$app_id.png")
done
# The catalogues of the program's texts, one for each language of po/LINGUAS.
while IFS= read -r language; do
  case $language in '' | '#'*) continue ;; esac
  expected+=("share/locale/$language/LC_MESSAGES/velmora.mo")
done <"$src/po/LINGUAS"
prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  fail "cmake --install --prefix $prefix"
fi
for base in "$root/usr" "$prefix"; do
  for f in "${expected[@]}"; do
    [ -f "$base/$f" ] || fail "missing $base/$f"
  done
  extra=$(cd "$base" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "${expected[@]}" | sort))
  [ -z "$extra" ] || fail "unexpected files under $base: $extra"
done
[ -x "$prefix/bin/velmora" ] || fail "$prefix/bin/velmora is not executable"
cmp -s "$root/usr/share/applications/$app_id.desktop" "$desktop_src" || fail "packaged desktop entry differs from $desktop_src"
cmp -s "$root/usr/share/metainfo/$app_id.metainfo.xml" "$metainfo_src" || fail "packaged metadata differs from $metainfo_src"
ok "installed file set (package and --prefix install)"

# The metadata, the desktop entry and the icons must name each other.
icon_name=$($inspect desktop-key "$desktop_src" Icon) || fail "desktop entry: $icon_name"
[ "$icon_name" = "$app_id" ] || fail "desktop entry Icon is '$icon_name', expected '$app_id'"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo_src" ||
  fail "metadata does not launch $app_id.desktop"
grep -q "<id>$app_id</id>" "$metainfo_src" || fail "metadata id is not $app_id"
# The newest release listed (the first) is the packaged version.
release=$(grep -o -m1 '<release version="[^"]*"' "$metainfo_src" | cut -d'"' -f2)
[ "$release" = "$(dpkg-deb -f "$deb" Version)" ] || fail "metadata's newest release '$release' is not the package version"
ok "desktop entry, metadata and icon name agree"

# --- Icons: the bundle files and the installed copies have their sizes; the 32 by 32 one holds
# exactly the pixels compiled into the program. ---
icon_dir=$(sed -n 's/^VELMORA_ICON_DIR:INTERNAL=//p' "$build/CMakeCache.txt")
rgba=$build/assets/icon32.rgba
for entry in "${icons[@]}"; do
  file=${entry%%:*} size=${entry#*:}
  installed=$root/usr/share/icons/hicolor/$size/apps/$app_id.png
  for png in "$icon_dir/$file" "$installed"; do
    got=$($inspect png-size "$png") || {
      fail "$got"
      continue
    }
    [ "$got" = "$size" ] || fail "$png is $got, expected $size"
  done
  cmp -s "$icon_dir/$file" "$installed" || fail "$installed differs from the bundle file $file"
done
if [ ! -f "$rgba" ] || [ "$(stat -c %s "$rgba")" -ne 4096 ]; then
  fail "compiled-in icon $rgba missing or not 4096 bytes"
elif ! out=$($inspect png-rgba "$root/usr/share/icons/hicolor/32x32/apps/$app_id.png" "$work/icon32.rgba"); then
  fail "decoding the 32x32 icon: $out"
elif ! cmp -s "$work/icon32.rgba" "$rgba"; then
  fail "the 32x32 icon's pixels differ from the compiled-in icon $rgba"
fi
ok "icons"

# --- The extracted program, started as the desktop would start it. ---
# On a private test desktop (X display, window manager, session bus; tests/desktop).
mkdir -p "$work/home"
while IFS= read -r line; do
  echo "$line"
  case $line in FAIL:\ *) failures+=("${line#FAIL: }") ;; esac
done < <(HOME=$work/home "$py" "$src/tests/desktop" run -- \
  bash "$here/window_check.sh" "$root" "$desktop_src" "$work" 2>&1 || echo "FAIL: the window check ended with status $?")

# In the member's language: a German session, the service out of reach (the test desktop has a
# network of its own where nothing listens), the notice read through the accessibility tree.
while IFS= read -r line; do
  echo "$line"
  case $line in FAIL:\ *) failures+=("${line#FAIL: }") ;; esac
done < <(HOME=$work/home "$py" "$src/tests/desktop" run -- \
  "$py" "$here/language_check.py" "$root" "$work" "$src/po/de.po" 2>&1 || echo "FAIL: the language check ended with status $?")

finish
