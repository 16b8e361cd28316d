#!/usr/bin/env bash
# Checks what ships: installs the build into a fresh prefix, builds and runs
# examples/ against that install, builds a C++17 program against it through
# pkg-config, checks the man page and the bash
# completion, builds the Debian packages as the README says (in a tree of
# their own, configured for /usr), checks their contents, runs lintian on
# them, runs the command from the unpacked vesk-dump package and builds
# examples/ and the pkg-config program against the unpacked libvesk-dev.
#
#   .ci/package.sh [BUILD_DIR]    (default: build; configured and built here
#                                  when it isn't yet)
#   JOBS=N                        parallel build jobs (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd -P)
build=${1:-build}

echo "== install, example, man page, completion, Debian packages"

need=()
command -v man >/dev/null || need+=(man-db)
command -v groff >/dev/null || need+=(groff-base)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v file >/dev/null || need+=(file)
command -v lintian >/dev/null || need+=(lintian)
command -v pkg-config >/dev/null || need+=(pkgconf)
[ -f /usr/share/bash-completion/bash_completion ] || need+=(bash-completion)
if ((${#need[@]})); then
  apt-get update
  apt-get install -y "${need[@]}"
fi

fail() {
  echo "package.sh: $*" >&2
  exit 1
}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVESK_BUILD_BENCHMARKS=OFF
fi
jobs=${JOBS:-$(nproc)}
cmake --build "$build" -j"$jobs"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] || fail "no package version in $build/CPackConfig.cmake"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Fails unless files $1 and $2 hold the same lines, and shows the difference.
same() {
  diff -u "$1" "$2" >&2 || fail "$3"
}

echo "-- cmake --install --strip into a fresh prefix"
prefix=$tmp/prefix
cmake --install "$build" --strip --prefix "$prefix" >/dev/null
(cd "$prefix" && find . -type f | sort) >"$tmp/installed"
# lib/, or lib/<multiarch>/ in a tree configured for /usr.
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || fail "no CMAKE_INSTALL_LIBDIR in $build/CMakeCache.txt"
sort >"$tmp/expected" <<EOF
./bin/vesk-dump
./include/vesk/error.h
./include/vesk/file.h
./include/vesk/fqueue/fqueue.h
./include/vesk/io/buffered_reader.h
./include/vesk/io/frame.h
./include/vesk/io/frame_walk.h
./include/vesk/io/posfile.h
./include/vesk/path.h
./include/vesk/version.h
./include/vesk/vesk.pb.h
./include/vesk/vesk.proto
./$libdir/cmake/vesk/veskConfig.cmake
./$libdir/cmake/vesk/veskConfigVersion.cmake
./$libdir/cmake/vesk/veskTargets.cmake
./$libdir/libvesk.a
./$libdir/pkgconfig/vesk.pc
./share/bash-completion/completions/vesk-dump
./share/doc/libvesk-dev/changelog.gz
./share/doc/libvesk-dev/copyright
./share/doc/vesk-dump/changelog.gz
./share/doc/vesk-dump/copyright
./share/man/man1/vesk-dump.1.gz
EOF
# One targets file per configuration, named after the build type.
grep -v "^./$libdir/cmake/vesk/veskTargets-[a-z]*\\.cmake\$" "$tmp/installed" >"$tmp/installed.main" || true
same "$tmp/expected" "$tmp/installed.main" "the install holds other files than expected"
zcat "$prefix/share/man/man1/vesk-dump.1.gz" | cmp -s - doc/vesk-dump.1 ||
  fail "the installed man page differs from doc/vesk-dump.1"
cmp -s "$prefix/include/vesk/vesk.proto" vesk/vesk.proto || fail "the installed vesk.proto differs"

# Fails unless the doc directory $1 holds LICENSE's notice and text in
# Debian's copyright format, and CHANGELOG as changelog.gz.
check_doc_dir() {
  zcat "$1/changelog.gz" | cmp -s - CHANGELOG || fail "$1/changelog.gz isn't CHANGELOG"
  # Back from the License field's continuation lines to LICENSE's text.
  { echo "MIT License"; echo
    sed -n 's/^Copyright: /Copyright (c) /p' "$1/copyright"; echo
    sed -n '/^License: Expat$/,$ { /^License:/d; s/^ \.$//; s/^ //; p }' "$1/copyright"
  } >"$tmp/license.back"
  same LICENSE "$tmp/license.back" "$1/copyright doesn't carry LICENSE"
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$1/copyright" ||
    fail "$1/copyright isn't in Debian's machine-readable format"
}
check_doc_dir "$prefix/share/doc/vesk-dump"
check_doc_dir "$prefix/share/doc/libvesk-dev"

echo "-- examples/ built against the install"
# A copy outside the source tree, so that only the install can serve it.
cp -r examples "$tmp/examples-src"
cmake -S "$tmp/examples-src" -B "$tmp/examples" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS=-Werror >"$tmp/examples.log" || { cat "$tmp/examples.log"; exit 1; }
grep -qx "vesk_DIR:PATH=$prefix/$libdir/cmake/vesk" "$tmp/examples/CMakeCache.txt" ||
  fail "examples/ found a vesk package other than the fresh install"
cmake --build "$tmp/examples" >/dev/null
count=$tmp/examples/count_messages
sample=samples/orders.billing.charge.0001.log
# A relative path is made absolute as vesk-dump's -file is: against $PWD.
out=$("$count" "$sample")
[ "$out" = "$PWD/$sample: 5 messages, 294 payload bytes" ] || fail "count_messages printed: $out"
# Cut inside the fifth frame: four whole messages, then damage.
mkdir "$tmp/q"
head -c 300 "$sample" >"$tmp/q/orders.billing.charge.0002.log"
status=0
out=$("$count" "$tmp/q/orders.billing.charge.0002.log" 2>"$tmp/count.err") || status=$?
[ "$status" = 1 ] || fail "count_messages on a truncated file exited with $status"
[ "$out" = "$tmp/q/orders.billing.charge.0002.log: 4 messages, 211 payload bytes" ] ||
  fail "count_messages on a truncated file printed: $out"
grep -qx 'count_messages: frame at offset 258: unexpected EOF' "$tmp/count.err" ||
  fail "count_messages on a truncated file said: $(cat "$tmp/count.err")"
# list_frames: every frame's offset and length, from the start and from a
# position file, the same frames the command lists.
list=$tmp/examples/list_frames
frames_of() { "$prefix/bin/vesk-dump" -header=false -pretty=false "$@" |
  sed -n 's/^#[0-9]* offset=\([0-9]*\) length=\([0-9]*\)$/\1 \2/p'; }
out=$("$list" "$sample")
[ "$out" = "$(frames_of -file "$sample")"$'\n'"end at $(stat -c %s "$sample")" ] ||
  fail "list_frames printed: $out"
printf '\0\0\0\0\0\0\0\267\0\0\0\1' >"$tmp/q/consumer.pos"
out=$("$list" "$sample" "$tmp/q/consumer.pos")
[ "$out" = "$(frames_of -file "$sample" -pos "$tmp/q/consumer.pos")"$'\n'"end at $(stat -c %s "$sample")" ] ||
  fail "list_frames from a position printed: $out"
[ "${out%%$'\n'*}" = "183 36" ] || fail "list_frames from offset 183 began with: ${out%%$'\n'*}"
status=0
out=$("$list" "$tmp/q/orders.billing.charge.0002.log" 2>"$tmp/list.err") || status=$?
[ "$status" = 1 ] || fail "list_frames on a truncated file exited with $status"
[ "$out" = "$(frames_of -file "$tmp/q/orders.billing.charge.0002.log")"$'\n'"end at 258" ] ||
  fail "list_frames on a truncated file printed: $out"
grep -qx 'list_frames: frame cut short at offset 258: unexpected EOF' "$tmp/list.err" ||
  fail "list_frames on a truncated file said: $(cat "$tmp/list.err")"
# Both streams to one pipe: the frames, then why the walk stopped.
out=$("$list" "$tmp/q/orders.billing.charge.0002.log" 2>&1 | tail -n 2) || true
[ "$out" = "end at 258"$'\n''list_frames: frame cut short at offset 258: unexpected EOF' ] ||
  fail "list_frames to one pipe ended with: $out"
# A position past the end of the file is stale, not the end of the walk.
printf '\0\0\0\0\0\0\4\134\0\0\0\1' >"$tmp/q/stale.pos"
status=0
out=$("$list" "$sample" "$tmp/q/stale.pos" 2>&1) || status=$?
[ "$status" = 1 ] && [ "$out" = "list_frames: stale start: start 1116 lies past the end of the file at $(stat -c %s "$sample")" ] ||
  fail "list_frames from a stale position exited with $status and printed: $out"

echo "-- a C++17 program built with pkg-config against the install"
# Includes every installed header, and walks the sample's frames.
{
  (cd "$prefix/include" && find vesk -name '*.h' | sort | sed 's/.*/#include "&"/')
  cat <<'EOF'
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

static_assert(VESK_VERSION_MAJOR >= 0 && VESK_VERSION_MINOR >= 0 && VESK_VERSION_PATCH >= 0);

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string path;
  vesk::FQueue queue;
  std::unique_ptr<vesk::File> file;
  vesk::FQueueHeader header;
  if (vesk::AbsPath(argv[1], &path) || vesk::OpenFQueue(path, &queue) ||
      queue.OpenRead(vesk::OSFileSystem(), &file, &header)) {
    return 1;
  }
  size_t bytes = 0;
  const vesk::FrameWalkResult walk =
      vesk::ForEachFrame(*file, std::nullopt, [&bytes](const vesk::FrameView& frame) {
        bytes += frame.length;
        return true;
      });
  std::printf("vesk %s: %lld frames, %zu bytes, end at %lld\n", vesk::kVersion,
              static_cast<long long>(walk.frames), bytes, static_cast<long long>(walk.offset));
  return walk.end == vesk::FrameWalkEnd::kEndOfFile ? 0 : 1;
}
EOF
} >"$tmp/consumer.cc"
# Builds and runs that program, as C++17 and as C++20, with the flags
# pkg-config gives for vesk in the environment $@ (NAME=VALUE words), and
# prints the flags.
pkg_config_consumer() {
  local flags std out
  flags=$(env "$@" pkg-config --cflags --libs vesk) || fail "pkg-config doesn't find vesk ($*)"
  flags=$(xargs <<<"$flags")  # without pkg-config's trailing space
  [ "$(env "$@" pkg-config --modversion vesk)" = "$version" ] || fail "vesk.pc's version isn't $version"
  for std in c++17 c++20; do
    # shellcheck disable=SC2086 # the flags are words
    g++ -std=$std -Wall -Wextra -Wpedantic -Werror "$tmp/consumer.cc" -o "$tmp/consumer" $flags ||
      fail "the pkg-config program doesn't build as $std with: $flags"
    out=$("$tmp/consumer" "$sample") || fail "the pkg-config program ($std) failed on the sample"
    [ "$out" = "vesk $version: 5 frames, $(($(stat -c %s "$sample") - 23)) bytes, end at $(stat -c %s "$sample")" ] ||
      fail "the pkg-config program ($std) printed: $out"
  done
  echo "$flags"
}
flags=$(pkg_config_consumer PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig")
[ "$flags" = "-I$prefix/include -L$prefix/$libdir -lvesk" ] ||
  fail "pkg-config gives other flags for the install: $flags"

echo "-- man page"
MANWIDTH=80 man --warnings -l doc/vesk-dump.1 >"$tmp/man.txt" 2>"$tmp/man.err"
[ ! -s "$tmp/man.err" ] || { cat "$tmp/man.err" >&2; fail "the man page renders with warnings"; }
grep -q "^vesk $version " "$tmp/man.txt" || fail "the man page's footer doesn't say vesk $version"
# Every option of the usage listing has its entry under OPTIONS.
"$build/vesk-dump" -h 2>"$tmp/usage" || fail "vesk-dump -h failed"
sed -n '/^OPTIONS$/,/^[A-Z]/p' "$tmp/man.txt" >"$tmp/man-options"
for opt in $(grep -oE '^  -[a-z]+' "$tmp/usage"); do
  grep -qE "^       $opt( |\[|,|$)" "$tmp/man-options" || fail "the man page doesn't describe $opt"
done

echo "-- bash completion"
bash -n completion/vesk-dump.bash
cat >"$tmp/complete.bash" <<'EOF'
source /usr/share/bash-completion/bash_completion
source completion/vesk-dump.bash
# Prints the completions of the line $1, cursor at its end, with the words
# split as readline splits them ("=" is a word of its own).
complete_line() {
  local line=$1 tok
  local -a words=() toks=()
  read -ra toks <<<"$line"
  for tok in "${toks[@]}"; do
    while [[ $tok == *=* ]]; do
      [[ -n ${tok%%=*} ]] && words+=("${tok%%=*}")
      words+=("=")
      tok=${tok#*=}
    done
    [[ -n $tok ]] && words+=("$tok")
  done
  [[ $line == *" " ]] && words+=("")
  COMP_LINE=$line COMP_POINT=${#line}
  COMP_WORDS=("${words[@]}") COMP_CWORD=$((${#words[@]} - 1))
  COMPREPLY=()
  _vesk_dump vesk-dump "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  echo "$line|${COMPREPLY[*]}"
}
cd "$1"
complete_line "vesk-dump -p"
complete_line "vesk-dump --he"
complete_line "vesk-dump -header="
complete_line "vesk-dump -pretty=f"
complete_line "vesk-dump -file orders"
complete_line "vesk-dump -pos=cons"
complete_line "vesk-dump -limit "
complete_line "vesk-dump -header false -"
EOF
mkdir "$tmp/files" && touch "$tmp/files/orders.a.b.c.log" "$tmp/files/consumer.pos"
(cd "$src" && bash "$tmp/complete.bash" "$tmp/files") >"$tmp/completions"
cat >"$tmp/completions.expected" <<'EOF'
vesk-dump -p|-pos -pretty
vesk-dump --he|--header --help
vesk-dump -header=|true false
vesk-dump -pretty=f|false
vesk-dump -file orders|orders.a.b.c.log
vesk-dump -pos=cons|consumer.pos
vesk-dump -limit |
vesk-dump -header false -|
EOF
same "$tmp/completions.expected" "$tmp/completions" "bash completion offers other words than expected"

echo "-- Debian packages, made as the README says"
# The README's configure command of the packages, run here with another
# build directory: Debian's default build flags, the prefix /usr.
configure_deb='CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF -DVESK_BUILD_BENCHMARKS=OFF'
grep -qxF -- "$configure_deb" README.md || fail "the README doesn't configure the packages' tree as this script does"
deb_build=$tmp/deb-build
eval "${configure_deb/-B build-deb/-B \"\$deb_build\"}" >"$tmp/deb-configure.log" ||
  { cat "$tmp/deb-configure.log"; exit 1; }
cmake --build "$deb_build" -j"$jobs" >"$tmp/deb-build.log" || { cat "$tmp/deb-build.log"; exit 1; }
(cd "$deb_build" && cpack -G DEB -B "$tmp/deb" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; exit 1; }
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# Native packages: the project's version, no Debian revision.
tool_deb=$tmp/deb/vesk-dump_${version}_$arch.deb
dev_deb=$tmp/deb/libvesk-dev_${version}_$arch.deb
[ -f "$tool_deb" ] && [ -f "$dev_deb" ] || { ls "$tmp/deb" >&2; fail "cpack made other packages"; }
install_deb='apt-get install ./build-deb/vesk-dump_'$version'_"$(dpkg --print-architecture)".deb ./build-deb/libvesk-dev_'$version'_"$(dpkg --print-architecture)".deb'
grep -qxF -- "$install_deb" README.md || fail "the README doesn't install these packages: $install_deb"
# A tree configured for another prefix would put the library outside the
# multiarch directory; cpack refuses to make packages from it.
if ! grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$build/CMakeCache.txt"; then
  status=0
  (cd "$build" && cpack -G DEB -B "$tmp/deb-refused") >"$tmp/cpack-refused.log" 2>&1 || status=$?
  [ "$status" != 0 ] && grep -q 'configure a tree with -DCMAKE_INSTALL_PREFIX=/usr' "$tmp/cpack-refused.log" ||
    { cat "$tmp/cpack-refused.log" >&2; fail "cpack made packages from a tree not configured for /usr"; }
fi

# Files (not directories) of a package, as paths from the root.
deb_files() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort
}
deb_files "$tool_deb" >"$tmp/tool.files"
sort >"$tmp/tool.expected" <<'EOF'
/usr/bin/vesk-dump
/usr/share/bash-completion/completions/vesk-dump
/usr/share/doc/vesk-dump/changelog.gz
/usr/share/doc/vesk-dump/copyright
/usr/share/man/man1/vesk-dump.1.gz
EOF
same "$tmp/tool.expected" "$tmp/tool.files" "the vesk-dump package holds other files than expected"
deb_files "$dev_deb" | grep -v "^/usr/lib/$multiarch/cmake/vesk/veskTargets-[a-z]*\\.cmake\$" >"$tmp/dev.files"
sort >"$tmp/dev.expected" <<EOF
$(sed -n 's#^\./include/#/usr/include/#p' "$tmp/expected")
/usr/lib/$multiarch/cmake/vesk/veskConfig.cmake
/usr/lib/$multiarch/cmake/vesk/veskConfigVersion.cmake
/usr/lib/$multiarch/cmake/vesk/veskTargets.cmake
/usr/lib/$multiarch/libvesk.a
/usr/lib/$multiarch/pkgconfig/vesk.pc
/usr/share/doc/libvesk-dev/changelog.gz
/usr/share/doc/libvesk-dev/copyright
EOF
same "$tmp/dev.expected" "$tmp/dev.files" "the libvesk-dev package holds other files than expected"

for deb in "$tool_deb" "$dev_deb"; do
  for field in Maintainer Section Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "$(basename "$deb") has no $field"
  done
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$(basename "$deb")'s version"
done
dpkg-deb -f "$tool_deb" Depends | grep -q 'libc6 (>=' || fail "no computed dependencies"
[ "$(dpkg-deb -f "$tool_deb" Suggests)" = bash-completion ] ||
  fail "the vesk-dump package doesn't suggest bash-completion"

dpkg -x "$tool_deb" "$tmp/root"
dpkg -x "$dev_deb" "$tmp/root"
check_doc_dir "$tmp/root/usr/share/doc/vesk-dump"
check_doc_dir "$tmp/root/usr/share/doc/libvesk-dev"
# Stripped as Debian's tools strip: no symbols, debug information or
# .comment section in the command, no debug information in the library.
[[ $(file -b "$tmp/root/usr/bin/vesk-dump") == *", stripped" ]] || fail "the packaged vesk-dump isn't stripped"
readelf -SW "$tmp/root/usr/bin/vesk-dump" >"$tmp/tool.sections"
objdump -h "$tmp/root/usr/lib/$multiarch/libvesk.a" >"$tmp/dev.sections"
! grep -E ' \.(debug_|comment)' "$tmp/tool.sections" >&2 || fail "the packaged vesk-dump keeps the sections above"
! grep -E ' \.(debug_|comment)' "$tmp/dev.sections" >&2 || fail "the packaged libvesk.a keeps the sections above"

echo "-- lintian"
# Tags accepted, one a line with the reason; everything else lintian
# reports, down to its informational tags, fails the check.
accepted=(
  # Debian's default build flags, which the packages are built with, leave
  # out -z now (bind-now is opt-in there); relro, PIE, the fortified libc
  # calls and the stack protector are in.
  hardening-no-bindnow
  # Not a text of the command: strings(1) joins the pieces of the usage
  # listing's " (default true)" that the compiler stores as immediate
  # operands with the following instruction byte (" (defaulL").
  spelling-error-in-binary
)
status=0
lintian --display-info --fail-on error,warning,info --suppress-tags "$(IFS=,; echo "${accepted[*]}")" \
  "$tool_deb" "$dev_deb" >"$tmp/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges' "$tmp/lintian.log" >&2 || true
[ "$status" = 0 ] || fail "lintian found faults in the packages (status $status)"

# The README's install command, simulated: apt resolves the dependencies.
apt-get install -s "$tool_deb" "$dev_deb" >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log" >&2; fail "apt-get can't install the packages"; }

echo "-- vesk-dump from the unpacked package"
status=0
"$tmp/root/usr/bin/vesk-dump" -h 2>"$tmp/usage.deb" || status=$?
[ "$status" = 0 ] || fail "vesk-dump -h from the package exited with $status"
sed "1s|.*|Usage of $tmp/root/usr/bin/vesk-dump:|" "$tmp/usage" >"$tmp/usage.expected"
same "$tmp/usage.expected" "$tmp/usage.deb" "vesk-dump -h from the package printed another usage listing"
TZ=UTC "$tmp/root/usr/bin/vesk-dump" -file "$sample" | tail -n 1 | grep -qx 'Total messages: 5' ||
  fail "vesk-dump from the package doesn't list the sample"
zcat "$tmp/root/usr/share/man/man1/vesk-dump.1.gz" | cmp -s - doc/vesk-dump.1 ||
  fail "the packaged man page differs from doc/vesk-dump.1"

echo "-- examples/ built against the unpacked libvesk-dev"
cmake -S "$tmp/examples-src" -B "$tmp/examples-deb" -DCMAKE_PREFIX_PATH="$tmp/root/usr" \
  -DCMAKE_CXX_FLAGS=-Werror >"$tmp/examples-deb.log" || { cat "$tmp/examples-deb.log"; exit 1; }
grep -qx "vesk_DIR:PATH=$tmp/root/usr/lib/$multiarch/cmake/vesk" "$tmp/examples-deb/CMakeCache.txt" ||
  fail "examples/ found a vesk package other than the unpacked libvesk-dev"
cmake --build "$tmp/examples-deb" >/dev/null
out=$("$tmp/examples-deb/count_messages" "$sample")
[ "$out" = "$PWD/$sample: 5 messages, 294 payload bytes" ] ||
  fail "count_messages built against the package printed: $out"

echo "-- the pkg-config program against the unpacked libvesk-dev"
pc=$tmp/root/usr/lib/$multiarch/pkgconfig
[ "$(PKG_CONFIG_LIBDIR=$pc pkg-config --variable=prefix vesk)" = /usr ] ||
  fail "the packaged vesk.pc isn't for /usr: $(cat "$pc/vesk.pc")"
# The package's /usr is under $tmp/root here.
flags=$(pkg_config_consumer PKG_CONFIG_LIBDIR="$pc" PKG_CONFIG_SYSROOT_DIR="$tmp/root")
[ "$flags" = "-I$tmp/root/usr/include -L$tmp/root/usr/lib/$multiarch -lvesk" ] ||
  fail "pkg-config gives other flags for the package: $flags"

echo "package checks passed"
