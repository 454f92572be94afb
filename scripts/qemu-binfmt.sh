# Sourced by scripts/target-env.sh and scripts/test-console: mipsel programs
# start under qemu-user by themselves, so that a test may start another
# program of the build as it does on the host. The kernel hands them to
# qemu-mipsel-static through binfmt_misc (mounted here when it is not). The
# static emulator is the one used: a dynamically linked one would itself
# obey LD_PRELOAD and the like, which tests set for the program. Where qemu
# finds their loader is the caller's matter (QEMU_LD_PREFIX, or Debian's
# prefix folder /etc/qemu-binfmt/mipsel).

qemu_sudo() {
  if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

qemu_binfmt_register() {
  local dir=/proc/sys/fs/binfmt_misc
  if [ ! -e "$dir/register" ]; then
    qemu_sudo mount -t binfmt_misc binfmt_misc "$dir"
  fi
  local qemu
  qemu=$(command -v qemu-mipsel-static)
  if [ -e "$dir/qemu-mipsel" ] && ! grep -qx "interpreter $qemu" "$dir/qemu-mipsel"; then
    echo -1 | qemu_sudo tee "$dir/qemu-mipsel" >/dev/null
  fi
  if [ ! -e "$dir/qemu-mipsel" ]; then
    # ELF, 32-bit, little-endian, executable or shared object, MIPS.
    local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x08\x00'
    local mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    echo ":qemu-mipsel:M::$magic:$mask:$qemu:" |
      qemu_sudo tee "$dir/register" >/dev/null
  fi
  if ! grep -qx enabled "$dir/qemu-mipsel"; then
    echo "qemu-binfmt: qemu-mipsel is registered but not enabled in $dir" >&2
    return 1
  fi
}
