# Sourced by the project's scripts: installs the Debian packages the build,
# the tests and the demo need, when any is missing.
korvex_packages=(g++ cmake make libgtest-dev libbenchmark-dev python3-aiosmtpd clang libclang-rt-14-dev libfuzzer-14-dev libssl-dev openssl ca-certificates)

korvex_install_deps() {
  local missing=()
  for p in "${korvex_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}
