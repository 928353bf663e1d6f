# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian packages the build needs, and need_packages, which installs those
# of a list that are missing. Sourced by build.sh and .ci/run.

# gnuplot-nox draws the plots (text, SVG, PNG and PDF, without X): the
# calculator needs it for plots only, the tests to check them.
build_packages=(cmake g++ make python3 bc libgtest-dev libbenchmark-dev libreadline-dev man-db gnuplot-nox)

# need_packages PACKAGE...: installs those of the packages that are not fully
# installed (a package removed but not purged counts as missing), with sudo
# unless run as root, after one apt-get update, and only when one is missing.
# Leaves the packages it installs in the array missing.
need_packages() {
  missing=()
  local installed p sudo=""
  installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "$@" 2>/dev/null || true)
  for p in "$@"; do
    grep -qxF "$p ii " <<<"$installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing ${missing[*]}" >&2
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # sudo resets the environment: env sets the variable for apt-get itself.
  $sudo apt-get update -qq >&2
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
}
