#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packages and the install, checked as a packager and a user meet them.
# Each package is made twice, from two clones of the commit in folders of
# different names, and the two must be the same bytes: the .deb, the
# Windows .zip and the source archive. The source archive is unpacked in an
# empty folder, built and tested there, and the .deb it makes must be the
# same bytes again. lintian must find no error and no warning in the .deb.
# Then the .deb is installed by dpkg into a temporary root, both programs
# run from there on the sample file, and removed again; `cmake --install`
# goes into a temporary prefix, with both manual pages read by man; and the
# .zip is listed, its manuals read and its programs run under Wine. The
# programs are checked for the hardening of Debian's builds, and the
# user's CXXFLAGS for the last word. The README is followed as root, its
# install commands included (tests/readme.sh --system). The three packages
# and their SHA256SUMS are left in build-dist/. The clones build only the
# programs, the pages and the sample; the source archive builds and runs
# its test suite.
set -euo pipefail
source "$(dirname "$0")/install.sh"

ci_need cmake cmake
ci_need g++ g++
ci_need git git
ci_need /usr/include/gtest/gtest.h libgtest-dev
ci_need dpkg-shlibdeps dpkg-dev
ci_need man man-db
ci_need gzip gzip
ci_need lintian lintian
# What the source archive's tests need.
ci_need mandoc mandoc
ci_need strace strace
ci_need x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
ci_need wine wine wine64
ci_need unzip unzip
ci_install_needed

repo=$PWD
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "--- the licence in every source"
# Each source file names its licence in its first lines (after the #! of
# a script): C++ and resource scripts with //, CMake and shell with #, the
# manual pages with .\", the CMake presets in a vendor field.
missing=$(git ls-files -- '*.cpp' '*.h' '*.h.in' '*.rc.in' '*CMakeLists.txt' '*.cmake' '*.cmake.in' \
    '*.sh' '*.1' .ci/run bench/run CMakePresets.json |
  while IFS= read -r file; do
    head -n 2 "$file" | grep -q 'SPDX-License-Identifier: MIT\($\|"\)' || echo "$file"
  done)
[ -z "$missing" ] || fail "these files name no licence (SPDX-License-Identifier: MIT): $missing"

# Two clones of the commit; SOURCE_DATE_EPOCH is left as the caller has it,
# so that unset, each build takes the commit's time itself.
head=$(git rev-parse HEAD)
one=$work/one/ktftools
two=$work/the/second/clone
for clone in "$one" "$two"; do
  git clone -q --no-local --no-checkout "$repo" "$clone"
  git -C "$clone" checkout -q --detach "$head"
done

# A Wine of its own for the Windows programs: the Windows build runs
# makesample under it for the .zip's sample, and the .zip's programs run
# under it below.
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX" "$work"' EXIT
timeout 300 wine cmd /c exit >/dev/null 2>&1 || true

# cpack builds only what it packs here; the test suite has its own step.
for clone in "$one" "$two"; do
  echo "--- the packages of $clone"
  cmake -S "$clone" --preset release -B "$clone/build-package" -DKTF_WARNINGS_AS_ERRORS=ON \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
  cmake --build "$clone/build-package" -j "$(nproc)" --target ktfcomp ktfinfo manpages changelog sample dist
  (cd "$clone/build-package" && cpack -G DEB)
  cmake -S "$clone" --preset windows -B "$clone/build-package-windows" -DKTF_BUILD_TESTS=OFF \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
  cmake --build "$clone/build-package-windows" -j "$(nproc)" --target ktfcomp ktfinfo manpages sample
  (cd "$clone/build-package-windows" && cpack -G ZIP)
done

build=$one/build-package
cp "$build/sample.ktf" "$work/sample.ktf"
# The version as the programs print it in their banners names every package.
version=$("$build/ktfinfo" | sed -n 's/^KTFINFO v//p')
[ -n "$version" ] || fail "ktfinfo prints no version in its banner"
[ "$("$build/ktfcomp" | sed -n 's/^KTFCOMP v//p')" = "$version" ] || fail "ktfcomp prints another version than ktfinfo"
deb=ktftools_${version}_$(dpkg --print-architecture).deb
zip=ktftools-$version-win64.zip
tarball=ktftools-$version.tar.gz

echo "--- the same bytes from both clones"
for package in "build-package/$deb" "build-package-windows/$zip" "build-package/$tarball"; do
  [ -f "$one/$package" ] || fail "no $package"
  cmp "$one/$package" "$two/$package" || fail "the two clones make two different $(basename "$package")"
done

echo "--- the release files and SHA256SUMS"
# Beside the packages, in the form that sha256sum -c reads; the second
# clone's packages must match it too.
dist=$repo/build-dist
rm -rf "$dist"
mkdir -p "$dist"
cp "$one/build-package/$deb" "$one/build-package-windows/$zip" "$one/build-package/$tarball" "$dist/"
(cd "$dist" && sha256sum "$deb" "$zip" "$tarball" >SHA256SUMS && cat SHA256SUMS)
[ "$(wc -l <"$dist/SHA256SUMS")" = 3 ] || fail "SHA256SUMS does not name the three packages"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "the packages do not match SHA256SUMS"
mkdir "$work/second"
cp "$two/build-package/$deb" "$two/build-package-windows/$zip" "$two/build-package/$tarball" "$work/second/"
(cd "$work/second" && sha256sum --quiet -c "$dist/SHA256SUMS") || fail "the second clone's packages do not match SHA256SUMS"

echo "--- the hardening"
# What Debian's hardening-check looks for: the stack protector, checked
# calls, relocations read-only and bound at once, a position-independent
# program.
for program in ktfcomp ktfinfo; do
  # Read whole first: grep -q leaves a pipe early, which pipefail counts.
  symbols=$(readelf --dyn-syms -W "$build/$program")
  grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
  grep -Eq ' __[a-z]+_chk(@|$)' <<<"$symbols" || fail "$program calls no checked function (_FORTIFY_SOURCE)"
  grep -q 'BIND_NOW' <<<"$(readelf -d "$build/$program")" || fail "$program is not linked with -z now"
  grep -q 'GNU_RELRO' <<<"$(readelf -lW "$build/$program")" || fail "$program is not linked with -z relro"
  grep -q 'Type: *DYN' <<<"$(readelf -hW "$build/$program")" || fail "$program is not position-independent"
done
# The user's flags come after ours, and a _FORTIFY_SOURCE of theirs is the
# only one.
cmake -S "$one" -B "$work/userflags" -DCMAKE_BUILD_TYPE=Release -DKTF_BUILD_TESTS=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_CXX_FLAGS="-D_FORTIFY_SOURCE=3 -fno-stack-protector" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,lazy" >/dev/null
command=$(grep -o '"command": "[^"]*compactor/main.cpp"' "$work/userflags/compile_commands.json")
[ -n "$command" ] || fail "no compile command for compactor/main.cpp"
! grep -q 'FORTIFY_SOURCE=2' <<<"$command" || fail "the build sets _FORTIFY_SOURCE over the user's: $command"
grep -q -- '-fstack-protector-strong .*-fno-stack-protector' <<<"$command" ||
  fail "the user's CXXFLAGS do not come after the build's own: $command"
grep -q -- '-z,now -Wl,-z,lazy' "$work/userflags/CMakeFiles/ktfcomp.dir/link.txt" ||
  fail "the user's LDFLAGS do not come after the build's own"

echo "--- the source archive"
# Only the tracked files, under one folder, with the commit's time.
git -C "$repo" ls-tree -r --name-only "$head" | sed "s|^|ktftools-$version/|" | sort >"$work/tracked"
tar -tzf "$build/$tarball" | grep -v '/$' | sort >"$work/archived"
diff "$work/tracked" "$work/archived" || fail "the source archive holds other files than the tracked ones"
mkdir "$work/unpacked"
tar -xzf "$build/$tarball" -C "$work/unpacked"
src=$work/unpacked/ktftools-$version
grep -qx '[0-9]*' "$src/cmake/source-date-epoch" || fail "the source archive carries no commit time"
# Built as the README says, in Release, with its test suite, and packaged
# there.
(cd "$src" && cmake --preset release -DKTF_WARNINGS_AS_ERRORS=ON -DKTF_BUILD_TESTS=ON >/dev/null &&
  cmake --build --preset release -j "$(nproc)" && ctest --test-dir build-release -j "$(nproc)" --output-on-failure) ||
  fail "the source archive does not build and pass its tests"
(cd "$src/build-release" && cpack -G DEB >/dev/null)
cmp "$src/build-release/$deb" "$build/$deb" || fail "the source archive makes another $deb than a clone"

echo "--- lintian"
lintian --fail-on none --display-info --pedantic "$build/$deb" | tee "$work/lintian.txt"
! grep -q '^[EW]: ' "$work/lintian.txt" || fail "lintian finds errors or warnings in $deb"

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
  (cd "$run/reference" && "$build/ktfcomp" sample >/dev/null)
  cmp "$run/sample.ktf" "$run/reference/sample.ktf" || fail "$bin/ktfcomp writes another file than the build"
  if (cd "$run" && "$bin/ktfinfo" -l sample) | grep -q 'Deleted'; then
    fail "the sample compacted by $bin/ktfcomp still holds deleted objects"
  fi
}

# What a package or an install holds: exactly these files.
expected_files="bin/ktfcomp
bin/ktfinfo
share/doc/ktftools/README.md.gz
share/doc/ktftools/changelog.gz
share/doc/ktftools/copyright
share/doc/ktftools/examples/sample.ktf
share/man/man1/ktfcomp.1.gz
share/man/man1/ktfinfo.1.gz"

echo "--- the .deb"
for field in Package=ktftools Version="$version" Section=utils; do
  [ "$(dpkg-deb -f "$build/$deb" "${field%%=*}")" = "${field#*=}" ] || fail "the .deb has no $field"
done
[ -n "$(dpkg-deb -f "$build/$deb" Maintainer)" ] || fail "the .deb names no maintainer"
[ -n "$(dpkg-deb -f "$build/$deb" Description)" ] || fail "the .deb has no description"
# apt would install it here: what dpkg-shlibdeps found can be had.
apt-get install -s "$build/$deb" >/dev/null || fail "apt cannot install $deb here"
# dpkg installs it into an empty root of its own (the libraries are the
# system's), and removes it from there without a trace.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-script-chrootless -i "$build/$deb" >/dev/null ||
  fail "dpkg cannot install $deb"
dpkg --root="$root" -s ktftools | grep -q '^Status: install ok installed$' || fail "dpkg did not install ktftools"
[ "$(cd "$root/usr" && find . -type f | sed 's|^\./||' | sort)" = "$expected_files" ] ||
  fail "the .deb holds other files than the programs, the pages, the README, the changelog, the copyright and the sample"
# The changelog's newest entry is this version's, and the copyright file
# holds the licence of LICENSE, word for word.
doc=$root/usr/share/doc/ktftools
zcat "$doc/README.md.gz" | cmp - "$one/README.md" || fail "the .deb's README is not README.md"
cmp "$doc/examples/sample.ktf" "$work/sample.ktf" || fail "the .deb's sample is not the one that makesample writes"
[ "$(zcat "$doc/changelog.gz" | head -1)" = "ktftools ($version) unstable; urgency=medium" ] ||
  fail "the changelog does not begin with version $version"
# Only the licence's lines begin with a space there.
grep '^ ' "$doc/copyright" | sed 's/^ //; s/^\.$//' >"$work/licence"
tail -n +5 "$repo/LICENSE" | cmp - "$work/licence" || fail "the copyright file does not hold the licence of LICENSE"
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$repo/LICENSE")" "$doc/copyright" ||
  fail "the copyright file does not name the holder of LICENSE"
check_programs "$root/usr/bin"
dpkg --root="$root" --force-script-chrootless -r ktftools >/dev/null || fail "dpkg cannot remove ktftools"
[ ! -e "$root/usr" ] || fail "removing ktftools leaves $(find "$root/usr" | head -1)"

echo "--- cmake --install"
cmake --install "$build" --prefix "$work/prefix"
[ "$(cd "$work/prefix" && find . -type f | sed 's|^\./||' | sort)" = "$expected_files" ] ||
  fail "cmake --install puts other files than the .deb holds"
check_programs "$work/prefix/bin"
for page in ktfcomp ktfinfo; do
  out=$(MANWIDTH=80 man -l "$work/prefix/share/man/man1/$page.1.gz" 2>"$work/man.err") ||
    fail "man -l $page.1.gz exits with $?"
  [ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "man -l $page.1.gz warns"; }
  grep -A1 "^NAME" <<<"$out" | grep -q "^ *$page .* KTF " || fail "man -l $page.1.gz shows no NAME section"
  grep -q "${page^^} v$version" <<<"$out" || fail "man -l $page.1.gz does not give the banner of version $version"
  tail -n 1 <<<"$out" | grep -q "^ktftools $version  " || fail "man -l $page.1.gz does not name ktftools $version in its footer"
  # man finds the page under the prefix by its name alone.
  MANPATH="$work/prefix/share/man" man -w "$page" | grep -q "^$work/prefix/" ||
    fail "man does not find $page under the prefix"
done

echo "--- the Windows .zip"
winbuild=$one/build-package-windows
[ "$(unzip -Z1 "$winbuild/$zip" | sort)" = "ktftools-$version-win64/LICENSE.txt
ktftools-$version-win64/NEWS.txt
ktftools-$version-win64/README.txt
ktftools-$version-win64/ktfcomp.exe
ktftools-$version-win64/ktfcomp.txt
ktftools-$version-win64/ktfinfo.exe
ktftools-$version-win64/ktfinfo.txt
ktftools-$version-win64/sample.ktf" ] ||
  fail "the .zip holds other files than the two programs, their manuals, the README, NEWS, the licence and the sample"
unzip -q "$winbuild/$zip" -d "$work/zip"
win=$work/zip/ktftools-$version-win64
for text in README.txt LICENSE.txt NEWS.txt ktfcomp.txt ktfinfo.txt; do
  [ "$(grep -c $'\r$' "$win/$text")" = "$(wc -l <"$win/$text")" ] ||
    fail "the $text of the .zip has lines that do not end in CR LF"
done
grep -q "^KTF tools $version for Windows" "$win/README.txt" || fail "the README of the .zip names no version"
tr -d '\r' <"$win/LICENSE.txt" | cmp - "$repo/LICENSE" || fail "the LICENSE.txt of the .zip is not LICENSE"
tr -d '\r' <"$win/NEWS.txt" | cmp - "$one/NEWS.md" || fail "the NEWS.txt of the .zip is not NEWS.md"
cmp "$win/sample.ktf" "$work/sample.ktf" || fail "the sample of the .zip is not the one that makesample writes"
# The manuals as plain text: the page as man shows it, without the
# backspaces of bold and underline.
for page in ktfcomp ktfinfo; do
  text=$win/$page.txt
  ! grep -q $'\b' "$text" || fail "$page.txt holds backspaces"
  grep -A1 '^NAME' "$text" | grep -q "^ *$page .* KTF " || fail "$page.txt shows no NAME section"
  grep -q "${page^^} v$version" "$text" || fail "$page.txt does not give the banner of version $version"
  tr -d '\r' <"$text" | tail -n 1 | grep -q "^ktftools $version  " || fail "$page.txt names no ktftools $version in its footer"
  # Written for the command prompt: its examples are cmd.exe's, and none of
  # a POSIX shell's is left.
  grep -qF "C:\\> $page " "$text" || fail "$page.txt gives no example at the command prompt"
  ! grep -Eq '^ +\$ |SIGTERM|SIGPIPE|ulimit|flock|\|\| exit|jq' "$text" || fail "$page.txt has examples or words of POSIX shells"
done
# Each program carries the version resource that Explorer shows.
for program in ktfcomp ktfinfo; do
  x86_64-w64-mingw32-windres -i "$win/$program.exe" -O rc >"$work/$program.rc" ||
    fail "windres cannot read the resources of $program.exe"
  for value in '"ProductName", "KTF tools"' "\"FileVersion\", \"$version\"" "\"ProductVersion\", \"$version\"" \
    "\"OriginalFilename\", \"$program.exe\"" "\"LegalCopyright\", \"$(grep '^Copyright' "$repo/LICENSE")\""; do
    grep -qF "VALUE $value" "$work/$program.rc" || fail "$program.exe has no version resource with $value"
  done
  grep -q "FILEVERSION ${version//./, }, " "$work/$program.rc" || fail "$program.exe has no file version $version"
done
grep -qF '"FileDescription", "KTF file compacter"' "$work/ktfcomp.rc" || fail "ktfcomp.exe has no description"
grep -qF '"FileDescription", "KTF file information retrieval utility"' "$work/ktfinfo.rc" ||
  fail "ktfinfo.exe has no description"

# The programs of the .zip, under the Wine of this step, print what the
# Linux programs print, with CR LF line ends, and compact the sample alike;
# ktfinfo.exe expands a pattern as a POSIX shell would for ktfinfo.
mkdir "$work/wine" "$work/linux"
cp "$win/sample.ktf" "$work/wine/sample.ktf"
cp "$work/sample.ktf" "$work/linux/sample.ktf"
for args in "-f sample" "sample"; do
  (cd "$work/wine" && timeout 120 wine "$win/ktfinfo.exe" $args) >"$work/wine/out.txt" ||
    fail "ktfinfo.exe $args exits with $?"
  (cd "$work/linux" && "$work/prefix/bin/ktfinfo" $args) | sed 's/$/\r/' >"$work/linux/out.txt"
  cmp "$work/wine/out.txt" "$work/linux/out.txt" || fail "ktfinfo.exe $args prints something else than ktfinfo"
done
(cd "$work/wine" && timeout 120 wine "$win/ktfinfo.exe" -b '*.ktf') >"$work/wine/out.txt" ||
  fail "ktfinfo.exe -b *.ktf exits with $?"
(cd "$work/linux" && "$work/prefix/bin/ktfinfo" -b sample.ktf) | sed 's/$/\r/' >"$work/linux/out.txt"
cmp "$work/wine/out.txt" "$work/linux/out.txt" || fail "ktfinfo.exe -b *.ktf does not report on the sample"
(cd "$work/wine" && timeout 120 wine "$win/ktfcomp.exe" sample >/dev/null) || fail "ktfcomp.exe exits with $?"
(cd "$work/linux" && "$work/prefix/bin/ktfcomp" sample >/dev/null)
cmp "$work/wine/sample.ktf" "$work/linux/sample.ktf" || fail "ktfcomp.exe writes another file than ktfcomp"
cmp "$work/wine/sample.BAK" "$work/sample.ktf" || fail "ktfcomp.exe left no backup of the sample"

echo "--- the README, followed as root"
# Its install commands too: the .deb installed by apt and removed again,
# the source install under a temporary DESTDIR.
bash "$one/tests/readme.sh" "$one/README.md" "$one" "$build" --system "$dist" || fail "the README's commands do not all work"
! dpkg -s ktftools >/dev/null 2>&1 || fail "the README leaves ktftools installed"

echo "package checks passed"
