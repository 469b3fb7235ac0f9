# Debian packages the program and its tests need; sourced by scripts/demo and scripts/test.
VARLO_BUILD_PACKAGES="build-essential cmake pkg-config libwxgtk3.2-dev libwxgtk-webview3.2-dev
  libboost-system-dev libboost-filesystem-dev libboost-date-time-dev zlib1g-dev libtag1-dev libglib2.0-dev
  libsodium-dev libarchive-dev libssl-dev wx3.2-i18n libgtk-3-dev libatk1.0-dev"
VARLO_TEST_PACKAGES="googletest libgtest-dev clang-format xvfb xauth x11-apps x11-utils imagemagick xdotool tinyproxy xdg-utils
  openbox wmctrl dbus-daemon shared-mime-info at-spi2-core gir1.2-atspi-2.0 python3-gi"
# The package's checks (scripts/package-test): validators of the desktop entry, the
# AppStream data and the .deb, and the MIME database tools.
VARLO_PACKAGE_PACKAGES="appstream desktop-file-utils lintian shared-mime-info xdg-utils libglib2.0-bin"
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

# Starts Xvfb on a free display when there is none; sets DISPLAY and XVFB_PID. The
# server picks the display number itself (-displayfd), so two runs side by side
# never share a screen.
start_xvfb() {
  [ -n "${DISPLAY:-}" ] && return 0
  local number_file
  number_file=$(mktemp)
  Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$number_file" 2>/dev/null &
  XVFB_PID=$!
  for _ in $(seq 300); do
    if [ -s "$number_file" ] && [ "$(tail -c 1 "$number_file" | od -An -c | tr -d ' ')" = '\n' ]; then
      export DISPLAY=":$(head -n 1 "$number_file")"
      rm -f "$number_file"
      return 0
    fi
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$number_file"
  echo "Xvfb did not start" >&2
  return 1
}
