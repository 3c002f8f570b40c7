# Sourced by the project's scripts: installs the Debian packages the build,
# the tests and the demo need, when any is missing.
korvex_packages=(g++ cmake make libgtest-dev libbenchmark-dev python3-aiosmtpd clang libclang-rt-14-dev libfuzzer-14-dev libssl-dev openssl ca-certificates clang-format)
korvex_packages+=(pkg-config libsecret-1-dev)  # the Secret Service's headers (libsecret is loaded at run time)
korvex_packages+=(gnome-keyring dbus libsecret-tools)  # the secret store tests: gnome-keyring in a dbus-run-session, secret-tool

# The Windows cross-build and its test pass under wine.
korvex_windows_packages=(g++-mingw-w64-x86-64-posix googletest wine wine64 python3-aiosmtpd openssl cmake make)

# nlohmann/json (header-only) reads the OAuth endpoints' replies in both builds.
korvex_packages+=(nlohmann-json3-dev); korvex_windows_packages+=(nlohmann-json3-dev)
# toml++ (header-only) reads the settings file in both builds.
korvex_packages+=(libtomlplusplus-dev); korvex_windows_packages+=(libtomlplusplus-dev)
# Real proxies in the transport tests: Dante (SOCKS5) and tinyproxy (HTTP CONNECT).
korvex_packages+=(dante-server tinyproxy)

# Shipping: the manual page's lint (mandoc), the Debian package's check
# (lintian, dpkg-shlibdeps from dpkg-dev), the compiler cache of every build.
korvex_packages+=(mandoc lintian dpkg-dev ccache); korvex_windows_packages+=(ccache)

# Every build compiles through ccache: korvex_ccache fills korvex_cmake_ccache
# with CMake's launcher switches (empty without ccache). The cache is
# ccache's own folder: $CCACHE_DIR when set (point it at a folder the CI
# runner keeps), else its default (~/.cache/ccache), which a runner that
# keeps $HOME reuses. Without a base_dir of its own, the repository is the
# base, so that build folders and clones at other paths share their hits.
korvex_cmake_ccache=()
korvex_ccache() {
  korvex_cmake_ccache=()
  command -v ccache >/dev/null || return 0
  korvex_cmake_ccache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  if [ -z "${CCACHE_BASEDIR:-}" ] && [ -z "$(ccache -k base_dir 2>/dev/null)" ]; then
    export CCACHE_BASEDIR="$PWD"
  fi
}

korvex_install_deps() {
  korvex_install_packages "${korvex_packages[@]}"
}

korvex_install_windows_deps() {
  korvex_install_packages "${korvex_windows_packages[@]}"
}

# What the demo needs and nothing more: the program's build and aiosmtpd.
korvex_demo_packages=(g++ cmake make pkg-config libssl-dev libsecret-1-dev nlohmann-json3-dev libtomlplusplus-dev
                      python3-aiosmtpd ca-certificates)

korvex_install_demo_deps() {
  korvex_install_packages "${korvex_demo_packages[@]}"
}

# Installs the packages that are missing, with apt-get as root or through
# sudo. Prints one line naming them; apt's and dpkg's own output is shown
# only when the install fails. When another apt or dpkg holds its lock
# (an unattended upgrade, another script), waits for it, at most
# KORVEX_APT_WAIT seconds (600 by default).
korvex_install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing with apt-get: ${missing[*]}"
  local log
  log=$(mktemp)
  if ! korvex_apt $sudo apt-get update -q >"$log" 2>&1 ||
     ! korvex_apt $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >>"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "apt-get could not install: ${missing[*]}" >&2
    return 1
  fi
  rm -f "$log"
}

# Runs an apt-get command, again while the failure was another process
# holding apt's or dpkg's lock, until KORVEX_APT_WAIT seconds have passed.
# dpkg's lock is also waited for inside apt (DPkg::Lock::Timeout).
korvex_apt() {
  local deadline=$(( $(date +%s) + ${KORVEX_APT_WAIT:-600} ))
  local out status
  while :; do
    status=0
    out=$("$@" -o DPkg::Lock::Timeout=60 2>&1) || status=$?
    if [ "$status" -eq 0 ] || ! grep -qE 'Could not get lock|Unable to acquire|Unable to lock' <<<"$out" ||
       [ "$(date +%s)" -ge "$deadline" ]; then
      printf '%s\n' "$out"
      return "$status"
    fi
    sleep 5
  done
}
