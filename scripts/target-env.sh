# Sourced by scripts/build-target and scripts/test-target: the target's
# system root (installed when missing) and programs for mipsel that start
# under qemu-user by themselves (scripts/qemu-binfmt.sh), finding their
# loader and libraries through /etc/qemu-binfmt/mipsel, Debian's place for
# the prefix, linked to the root.

source "$(dirname "${BASH_SOURCE[0]}")/qemu-binfmt.sh"

ORVO_TARGET_SYSROOT=$(scripts/install-target-deps | tail -n 1)
export ORVO_TARGET_SYSROOT

target_binfmt() {
  qemu_sudo mkdir -p /etc/qemu-binfmt
  if [ "$(readlink /etc/qemu-binfmt/mipsel 2>/dev/null)" != "$ORVO_TARGET_SYSROOT" ]; then
    qemu_sudo ln -sfn "$ORVO_TARGET_SYSROOT" /etc/qemu-binfmt/mipsel
  fi
  qemu_binfmt_register
}

target_binfmt
