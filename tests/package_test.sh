#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Debian package from a build directory and checks what a user
# installing it gets:
#
#   package_test.sh BUILD_DIR
#
# - cpack -G DEB makes quentaro_<version>-<release>_<arch>.deb, its version
#   the project's, its dependencies computed (libc6), GNU readline recommended,
#   gnuplot suggested;
# - unpacked with dpkg-deb -x into a temporary root, it holds both programs,
#   stripped, both manual pages (quentaro87's shows quentaro's page, which
#   names the version), the copyright file and the changelog;
# - both unpacked programs print exactly what they should for a few
#   statements, their banner showing the package's version, and pass every
#   transcript case;
# - lintian finds no error (its other findings are shown).
set -euo pipefail
build=$(realpath "${1:?usage: package_test.sh BUILD_DIR}")
source_dir=$(realpath "$(dirname "$0")/..")
top=$(mktemp -d)
chmod 755 "$top"  # the transcript runner may run a case as another user
trap 'rm -rf "$top"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }

(cd "$build" && cpack -G DEB -B "$top/out" >"$top/cpack.log" 2>&1) || { cat "$top/cpack.log"; exit 1; }
debs=("$top"/out/quentaro_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL cpack made no single package"; exit 1; }
deb=${debs[0]}

field() { dpkg-deb --field "$deb" "$1"; }
package_version=$(field Version)
version=${package_version%-*}
[ "$(field Package)" = quentaro ] || fail "package name $(field Package)"
case $(field Depends) in *libc6*) ;; *) fail "Depends: '$(field Depends)' has no computed libc6" ;; esac
case $(field Recommends) in *libreadline8*) ;; *) fail "Recommends: '$(field Recommends)' lacks GNU readline" ;; esac
case $(field Suggests) in *gnuplot-nox*) ;; *) fail "Suggests: '$(field Suggests)' lacks gnuplot" ;; esac

root=$top/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/quentaro usr/bin/quentaro87 usr/share/man/man1/quentaro.1.gz usr/share/man/man1/quentaro87.1.gz \
         usr/share/doc/quentaro/copyright usr/share/doc/quentaro/changelog.Debian.gz; do
    [ -e "$root/$f" ] || fail "the package has no $f"
done
for program in quentaro quentaro87; do
    case $(file -b "$root/usr/bin/$program") in
        *", stripped"*) ;;
        *) fail "$program is not stripped: $(file -b "$root/usr/bin/$program")" ;;
    esac
done

# The pages as a user reads them; both names show the same page, headed with
# the package's version.
page() { LC_ALL=C MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$1" 2>"$top/warnings"; }
page quentaro.1.gz >"$top/page"
[ -s "$top/warnings" ] && fail "man -l warns: $(cat "$top/warnings")"
page quentaro87.1.gz >"$top/page87"
cmp -s "$top/page" "$top/page87" || fail "the quentaro87 page is not the quentaro page"
grep -q "quentaro $version" "$top/page" || fail "the manual page does not show version $version"

# A few statements, with what they must print after the 11 lines of the
# banner, and a status of 0.
statements='2 + 3 * 4^2;
create array: a[2,2];
a = 1, 2, 3, 4;
a * a;
root_newton(x, 1, x*x - 2, 2*x);
_max_iterations = 10000;
integ_a_simpson(t, 0, _pi, sin(t));
_scale 12 6
2/3;'
expected=' 50            
 7              10            
 15             22            
 1.4142135623731
 2             
_scale = 12 6
     0.666667'
unset QUENTARO COMSPEC
for program in quentaro quentaro87; do
    status=0
    output=$(cd "$top" && printf '%s\n' "$statements" | "$root/usr/bin/$program") || status=$?
    [ "$status" -eq 0 ] || fail "$program ends with status $status"
    banner_version=$(printf '%s\n' "$output" | sed -n 5p | sed 's/^ *//')
    [ "$banner_version" = "Version $version" ] || fail "$program shows '$banner_version', the package is $version"
    results=$(printf '%s\n' "$output" | tail -n +12)
    [ "$results" = "$expected" ] || fail "$program prints:
$results
instead of:
$expected"
    python3 "$source_dir/tests/run_transcripts.py" --program "$root/usr/bin/$program" \
        "$source_dir"/tests/transcripts/*.case >"$top/transcripts" ||
        fail "transcript cases of $program: $(grep -v '^ok ' "$top/transcripts")"
done

lintian --fail-on error "$deb" >"$top/lintian" 2>&1 || fail "lintian: $(cat "$top/lintian")"
grep -v 'running with root privileges' "$top/lintian" || true

[ "$failed" -eq 0 ] && echo "ok: $(basename "$deb") made, unpacked, both programs ran, pages and lintian clean"
exit "$failed"
