# Debian packages the program and its tests need; sourced by scripts/demo and scripts/test.
VARLO_BUILD_PACKAGES="build-essential cmake pkg-config libwxgtk3.2-dev libwxgtk-webview3.2-dev
  libboost-system-dev libboost-filesystem-dev libboost-date-time-dev zlib1g-dev libtag1-dev libglib2.0-dev
  libsodium-dev libarchive-dev libssl-dev wx3.2-i18n libgtk-3-dev libatk1.0-dev"
VARLO_TEST_PACKAGES="googletest libgtest-dev xvfb xauth x11-apps x11-utils imagemagick xdotool tinyproxy xdg-utils
  openbox wmctrl dbus-daemon at-spi2-core gir1.2-atspi-2.0 python3-gi"
# The fuzz targets of the parsers: clang with libFuzzer and the sanitizer runtimes.
VARLO_FUZZ_PACKAGES="clang libclang-rt-dev"

install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Starts Xvfb on a free display when there is none; sets DISPLAY and XVFB_PID.
start_xvfb() {
  [ -n "${DISPLAY:-}" ] && return 0
  local n=99
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && return 0; sleep 0.1; done
  echo "Xvfb did not start" >&2
  return 1
}
