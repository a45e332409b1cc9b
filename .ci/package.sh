#!/usr/bin/env bash
# The packages and the install, checked as a user meets them: the .deb
# installed by dpkg into a temporary root, both programs run from there on
# the sample file, and removed again; `cmake --install` into a temporary
# prefix, with both manual pages read by man; and the Windows .zip, its
# listing, and its programs run under Wine. It builds only the programs,
# the pages and the sample maker: about a minute on two cores, half of it
# the first start of Wine.
set -euo pipefail

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v man >/dev/null || need+=(man-db)
command -v gzip >/dev/null || need+=(gzip)
if [ ${#need[@]} -gt 0 ]; then ci_install "${need[@]}"; fi

repo=$PWD
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# cpack builds only what it packs here; the test suite has its own step.
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DKTF_WARNINGS_AS_ERRORS=ON \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
cmake --build build-package -j "$(nproc)" --target ktfcomp ktfinfo manpages makesample
build-package/makesample "$work/sample.ktf"

# What a package or an install holds: exactly these files.
expected_files="bin/ktfcomp
bin/ktfinfo
share/doc/ktftools/README.md
share/man/man1/ktfcomp.1.gz
share/man/man1/ktfinfo.1.gz"

# Runs the programs in BIN on a copy of the sample file: the list shows its
# objects, and the compacted file is the one that the freshly built ktfcomp
# writes, with no deleted object left.
check_programs() {
  local bin=$1 run
  run=$(mktemp -d "$work/run.XXXX")
  cp "$work/sample.ktf" "$run/sample.ktf"
  (cd "$run" && "$bin/ktfinfo" -l sample) >"$run/list.txt" || fail "$bin/ktfinfo -l exits with $?"
  grep -q '^     5      6      4  KTMTileExport         180$' "$run/list.txt" ||
    fail "$bin/ktfinfo -l does not list the sample's objects"
  (cd "$run" && "$bin/ktfcomp" sample) >"$run/comp.txt" || fail "$bin/ktfcomp exits with $?"
  cmp -s "$run/sample.BAK" "$work/sample.ktf" || fail "$bin/ktfcomp left no backup of the sample"
  mkdir "$run/reference"
  cp "$work/sample.ktf" "$run/reference/sample.ktf"
  (cd "$run/reference" && "$repo/build-package/ktfcomp" sample >/dev/null)
  cmp "$run/sample.ktf" "$run/reference/sample.ktf" || fail "$bin/ktfcomp writes another file than the build"
  if (cd "$run" && "$bin/ktfinfo" -l sample) | grep -q 'Deleted'; then
    fail "the sample compacted by $bin/ktfcomp still holds deleted objects"
  fi
}

echo "--- the .deb"
(cd build-package && cpack -G DEB)
deb=build-package/ktftools_1.0_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb"
for field in Package=ktftools Version=1.0 Section=utils; do
  [ "$(dpkg-deb -f "$deb" "${field%%=*}")" = "${field#*=}" ] || fail "the .deb has no $field"
done
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "the .deb names no maintainer"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "the .deb has no description"
# apt would install it here: what dpkg-shlibdeps found can be had.
apt-get install -s "./$deb" >/dev/null || fail "apt cannot install $deb here"
# dpkg installs it into an empty root of its own (the libraries are the
# system's), and removes it from there without a trace.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" >/dev/null ||
  fail "dpkg cannot install $deb"
dpkg --root="$root" -s ktftools | grep -q '^Status: install ok installed$' || fail "dpkg did not install ktftools"
[ "$(cd "$root/usr" && find . -type f | sed 's|^\./||' | sort)" = "$expected_files" ] ||
  fail "the .deb holds other files than the programs, the pages and the README"
check_programs "$root/usr/bin"
dpkg --root="$root" --force-script-chrootless -r ktftools >/dev/null || fail "dpkg cannot remove ktftools"
[ ! -e "$root/usr" ] || fail "removing ktftools leaves $(find "$root/usr" | head -1)"

echo "--- cmake --install"
cmake --install build-package --prefix "$work/prefix"
[ "$(cd "$work/prefix" && find . -type f | sed 's|^\./||' | sort)" = "$expected_files" ] ||
  fail "cmake --install puts other files than the programs, the pages and the README"
check_programs "$work/prefix/bin"
for page in ktfcomp ktfinfo; do
  out=$(MANWIDTH=80 man -l "$work/prefix/share/man/man1/$page.1.gz" 2>"$work/man.err") ||
    fail "man -l $page.1.gz exits with $?"
  [ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "man -l $page.1.gz warns"; }
  grep -A1 "^NAME" <<<"$out" | grep -q "^ *$page .* KTF " || fail "man -l $page.1.gz shows no NAME section"
  # man finds the page under the prefix by its name alone.
  MANPATH="$work/prefix/share/man" man -w "$page" | grep -q "^$work/prefix/" ||
    fail "man does not find $page under the prefix"
done

echo "--- the Windows .zip"
need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
command -v wine >/dev/null || need+=(wine wine64)
command -v unzip >/dev/null || need+=(unzip)
if [ ${#need[@]} -gt 0 ]; then ci_install "${need[@]}"; fi
cmake -S . -B build-package-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DKTF_BUILD_TESTS=OFF -DKTF_WARNINGS_AS_ERRORS=ON -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
cmake --build build-package-windows -j "$(nproc)" --target ktfcomp ktfinfo
(cd build-package-windows && cpack -G ZIP)
zip=build-package-windows/ktftools-1.0-win64.zip
[ "$(unzip -Z1 "$zip" | sort)" = "ktftools-1.0-win64/README.txt
ktftools-1.0-win64/ktfcomp.exe
ktftools-1.0-win64/ktfinfo.exe" ] || fail "the .zip holds other files than the two programs and the README"
unzip -q "$zip" -d "$work/zip"
win=$work/zip/ktftools-1.0-win64
[ "$(grep -c $'\r$' "$win/README.txt")" = "$(wc -l <"$win/README.txt")" ] ||
  fail "the README of the .zip has lines that do not end in CR LF"
grep -q '^KTF tools 1.0 for Windows' "$win/README.txt" || fail "the README of the .zip names no version"

# The programs of the .zip, under a Wine of their own, print what the Linux
# programs print, with CR LF line ends, and compact the sample alike.
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX" "$work"' EXIT
timeout 300 wine cmd /c exit >/dev/null 2>&1 || true
mkdir "$work/wine" "$work/linux"
cp "$work/sample.ktf" "$work/wine/sample.ktf"
cp "$work/sample.ktf" "$work/linux/sample.ktf"
for args in "-f sample" "sample"; do
  (cd "$work/wine" && timeout 120 wine "$win/ktfinfo.exe" $args) >"$work/wine/out.txt" ||
    fail "ktfinfo.exe $args exits with $?"
  (cd "$work/linux" && "$work/prefix/bin/ktfinfo" $args) | sed 's/$/\r/' >"$work/linux/out.txt"
  cmp "$work/wine/out.txt" "$work/linux/out.txt" || fail "ktfinfo.exe $args prints something else than ktfinfo"
done
(cd "$work/wine" && timeout 120 wine "$win/ktfcomp.exe" sample >/dev/null) || fail "ktfcomp.exe exits with $?"
(cd "$work/linux" && "$work/prefix/bin/ktfcomp" sample >/dev/null)
cmp "$work/wine/sample.ktf" "$work/linux/sample.ktf" || fail "ktfcomp.exe writes another file than ktfcomp"
cmp "$work/wine/sample.BAK" "$work/sample.ktf" || fail "ktfcomp.exe left no backup of the sample"

echo "package checks passed"
