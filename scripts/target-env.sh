# Sourced by scripts/build-target and scripts/test-target: the target's
# system root (installed when missing) and programs for mipsel that start
# under qemu-user by themselves, so that a test may start another program of
# the build as it does on the host.
#
# The kernel hands mipsel programs to qemu-mipsel-static through binfmt_misc
# (mounted here when it is not), and qemu finds their loader and libraries
# through /etc/qemu-binfmt/mipsel, Debian's place for the prefix, linked to
# the root. The static emulator is the one used: a dynamically linked one
# would itself obey LD_PRELOAD and the like, which tests set for the program.

ORVO_TARGET_SYSROOT=$(scripts/install-target-deps | tail -n 1)
export ORVO_TARGET_SYSROOT

target_sudo() {
  if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

target_binfmt() {
  local dir=/proc/sys/fs/binfmt_misc
  if [ ! -e "$dir/register" ]; then
    target_sudo mount -t binfmt_misc binfmt_misc "$dir"
  fi
  target_sudo mkdir -p /etc/qemu-binfmt
  if [ "$(readlink /etc/qemu-binfmt/mipsel 2>/dev/null)" != "$ORVO_TARGET_SYSROOT" ]; then
    target_sudo ln -sfn "$ORVO_TARGET_SYSROOT" /etc/qemu-binfmt/mipsel
  fi
  local qemu
  qemu=$(command -v qemu-mipsel-static)
  if [ -e "$dir/qemu-mipsel" ] && ! grep -qx "interpreter $qemu" "$dir/qemu-mipsel"; then
    echo -1 | target_sudo tee "$dir/qemu-mipsel" >/dev/null
  fi
  if [ ! -e "$dir/qemu-mipsel" ]; then
    # ELF, 32-bit, little-endian, executable or shared object, MIPS.
    local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x08\x00'
    local mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    echo ":qemu-mipsel:M::$magic:$mask:$qemu:" |
      target_sudo tee "$dir/register" >/dev/null
  fi
  if ! grep -qx enabled "$dir/qemu-mipsel"; then
    echo "target-env: qemu-mipsel is registered but not enabled in $dir" >&2
    return 1
  fi
}

target_binfmt
