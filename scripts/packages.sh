# Sourced by the cross-build scripts: installs the Debian packages of the
# list that are not installed yet (with sudo when not root), or says why it
# cannot and exits with status 1.
# Usage: install_packages SCRIPT-NAME PACKAGE...
install_packages() {
  local script="$1" p
  shift
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  if ! command -v apt-get >/dev/null || { [ ${#sudo_cmd[@]} -gt 0 ] && ! command -v sudo >/dev/null; }; then
    echo "$script: cannot install ${missing[*]} (needs apt-get, and root or sudo)" >&2
    exit 1
  fi
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}
