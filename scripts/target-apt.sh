# Sourced by scripts/install-target-deps and scripts/install-console-toolchain:
# an apt state of their own for Debian's mipsel packages and source packages,
# which never touches the host's package database, and the checked fetch of
# a source package.
#
# The caller sets STATE (the apt state's folder, made), SRC (where source
# packages are kept), SUDO and a function log. target_apt_sources writes the
# state's source lists, sets changed=1 when they differ from the last run's,
# and sets the commands APT and APT_CACHE.

# The host's own package sources, with their source packages as well. The
# lists are copied as they are: which archive they name is the host's
# business.
sources_for_state() {
  local f
  shopt -s nullglob
  {
    if [ -f /etc/apt/sources.list ]; then
      sed -n 's/^[[:space:]]*deb[[:space:]]/deb /p' /etc/apt/sources.list
      sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list
    fi
    for f in /etc/apt/sources.list.d/*.list; do
      sed -n 's/^[[:space:]]*deb[[:space:]]/deb /p' "$f"
      sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
    done
  } >"$STATE/etc/sources.list.new"
  for f in /etc/apt/sources.list.d/*.sources; do
    sed 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb deb-src/' "$f" \
      >"$STATE/etc/sources.list.d/$(basename "$f").new"
  done
  shopt -u nullglob
}

target_apt_sources() {
  sources_for_state
  changed=0
  local new
  for new in "$STATE"/etc/sources.list.new "$STATE"/etc/sources.list.d/*.new; do
    [ -e "$new" ] || continue
    if ! cmp -s "$new" "${new%.new}"; then changed=1; mv "$new" "${new%.new}"; else rm -f "$new"; fi
  done
  APT=(apt-get -q
    -o APT::Architecture=mipsel -o APT::Architectures::=mipsel
    -o Dir::State="$STATE/state" -o Dir::State::status="$STATE/state/status"
    -o Dir::Cache="$STATE/cache" -o Dir::Etc::sourcelist="$STATE/etc/sources.list"
    -o Dir::Etc::sourceparts="$STATE/etc/sources.list.d"
    -o Dir::Etc::preferencesparts="$STATE/etc/preferences.d"
    -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  APT_CACHE=(apt-cache "${APT[@]:2}")
}

# The source package and version a binary package was built from.
source_of() {
  "${APT_CACHE[@]}" show "$1" 2>/dev/null | awk -v bin="${1%%=*}" -v ver="${1#*=}" '
    /^Source:/ { src = $2; if ($3 != "") { v = $3; gsub(/[()]/, "", v); ver = v } }
    /^$/ { exit }
    END { print (src == "" ? bin : src) "=" ver }'
}

# The newest version of the source package NAME that the lists offer, as
# NAME=VERSION.
newest_source() {
  "${APT_CACHE[@]}" showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | {
    local best="" v
    while read -r v; do
      if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
    done
    [ -n "$best" ] && echo "$1=$best"
  }
}

# Fetches a source package (NAME=VERSION) into $SRC and unpacks it into DEST.
# apt has checked each file against the signed index; here every file the
# .dsc lists must be present with the size and SHA-256 the .dsc gives. The
# upstream signature (.asc) is the one file allowed to be missing: some
# packages list it while the archive does not serve it, and apt then
# reports a failure although everything else arrived.
fetch_source() {
  local pkg=$1 dest=$2 name=${1%%=*} version=${1#*=}
  local dir="$SRC/$name-${version//:/_}"
  $SUDO mkdir -p "$dir"
  local dsc="$dir/${name}_${version#*:}.dsc"
  if [ ! -f "$dsc.checked" ]; then
    (cd "$dir" && $SUDO "${APT[@]}" source --download-only "$pkg" >&2) ||
      log "apt reported a failure fetching $pkg; checking the files"
    [ -f "$dsc" ] || { log "$pkg: no $dsc"; return 1; }
    local sum size file
    while read -r sum size file; do
      if [ ! -f "$dir/$file" ]; then
        case $file in *.asc) continue ;; esac
        log "$pkg: $file is missing"; return 1
      fi
      if [ "$(stat -c %s "$dir/$file")" != "$size" ] ||
         [ "$(sha256sum "$dir/$file" | cut -d' ' -f1)" != "$sum" ]; then
        log "$pkg: $file does not match its .dsc"; return 1
      fi
    done < <(sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /p}' "$dsc")
    $SUDO touch "$dsc.checked"
  fi
  $SUDO rm -rf "$dest"
  $SUDO mkdir -p "$(dirname "$dest")"
  # The files were checked above; dpkg-source would stop at the missing .asc.
  (cd "$dir" && $SUDO dpkg-source --no-check -x "$(basename "$dsc")" "$dest" >&2)
}
