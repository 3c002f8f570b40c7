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

korvex_install_deps() {
  korvex_install_packages "${korvex_packages[@]}"
}

korvex_install_windows_deps() {
  korvex_install_packages "${korvex_windows_packages[@]}"
}

korvex_install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}
