# Sourced by the Quick start and the packaging scripts, never run on its own:
#
#   source tools/need_packages.sh
#   need_packages lintian unzip ...
#
# need_packages installs the Debian packages of its arguments that are missing, with apt-get
# when run as root (waiting up to 10 minutes for another apt to finish); run as another user,
# it prints the exact install command and exits.

need_packages() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}"
        apt-get -o DPkg::Lock::Timeout=600 update -q
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q \
            "${missing[@]}"
    else
        echo "Missing Debian packages. Install them with:"
        echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}"
        exit 1
    fi
}
