#!/usr/bin/env bash
# Packs a built tree into the Debian package and checks it as it is installed: its files, its
# control fields, the shell completion, the installed program, every manual page through man, and
# lintian's verdict.
# Usage: package_test.sh BUILD_DIR SEMANTIC_VERSION DEBIAN_VERSION (CPACK names cpack if not on PATH)
set -euo pipefail
build=$1 semantic=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

"${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" ||
  { cat "$work/cpack.log" >&2; exit 1; }
deb=$work/out/vqctl_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "FAIL: cpack wrote no $(basename "$deb")" >&2; ls "$work/out" >&2; exit 1; }

# The files: the program, one page per page of the build, the documentation, the overrides, and
# the completion of each shell where that shell looks for it.
completions=(usr/share/bash-completion/completions/vqctl usr/share/zsh/vendor-completions/_vqctl
  usr/share/fish/vendor_completions.d/vqctl.fish)
expected=$(
  printf '%s\n' usr/bin/vqctl usr/share/doc/vqctl/README.md usr/share/doc/vqctl/copyright \
    usr/share/doc/vqctl/changelog.Debian.gz usr/share/lintian/overrides/vqctl "${completions[@]}"
  find "$build/man" -name '*.1.gz' -printf 'usr/share/man/man1/%f\n'
)
actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||')
diff <(sort <<<"$expected") <(sort <<<"$actual") || fail "files differ (< expected, > packed)"
grep -qx 'usr/share/man/man1/vqctl-session-update.1.gz' <<<"$actual" ||
  fail "no page for vqctl session update"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vqctl ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture: $(field Architecture)"

dpkg-deb -x "$deb" "$work/root"
vqctl=$work/root/usr/bin/vqctl

# Depends names exactly the packages of the shared libraries the installed program loads.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
needed=$(objdump -p "$vqctl" | awk '$1 == "NEEDED" {print $2}')
[ -n "$needed" ] || fail "the program loads no shared library, so it is not the dynamic one"
owners=$(for lib in $needed; do
  dpkg-query -S "*/$multiarch/$lib" | cut -d: -f1 || echo "(no package has $lib)"
done | sort -u)
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/[ :(].*//' | sort -u)
[ "$depends" = "$owners" ] ||
  fail "Depends: $(field Depends); the program's libraries come from: $(echo $owners)"

# The completion files are the build's, readable by all and run by no one, and each parses in its
# shell (zsh and fish come with the completion tests' fixture, which this test requires).
shells=(bash zsh fish)
for i in "${!completions[@]}"; do
  file=${completions[i]}
  cmp -s "$work/root/$file" "$build/completion/${file#usr/share/}" ||
    fail "$file is not the build's ${file#usr/share/}"
  [ "$(stat -c %a "$work/root/$file")" = 644 ] || fail "$file: mode $(stat -c %a "$work/root/$file")"
  "${shells[i]}" -n "$work/root/$file" || fail "${shells[i]} cannot read $file"
done

out=$("$vqctl" --version) || fail "installed vqctl --version failed"
[[ "$out" == "vqctl version $semantic ("* ]] || fail "installed vqctl --version printed: $out"

# Every page renders at 80 columns without a word from groff or man, and names itself.
for page in "$work"/root/usr/share/man/man1/*.1.gz; do
  name=$(basename "$page" .1.gz)
  complaints=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) ||
    fail "man $name failed: $complaints"
  [ -z "$complaints" ] || fail "man $name: $complaints"
  lexgrog "$page" | grep -q ": \"$name - " || fail "$name: NAME line not parsed: $(lexgrog "$page")"
done

command -v lintian >/dev/null ||
  { echo "FAIL: lintian is missing (VQCTL_PACKAGE_DEPS=1 scripts/install-deps.sh)" >&2; exit 1; }
lintian_rc=0
verdict=$(lintian --fail-on error "$deb" 2>&1) || lintian_rc=$?
# Its remark that it runs as root is no verdict on the package.
grep -v 'running with root privileges' <<<"$verdict" || true
[ "$lintian_rc" -eq 0 ] || fail "lintian reports errors"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package $(basename "$deb"): files, fields, completion, program, pages and lintian checked"
