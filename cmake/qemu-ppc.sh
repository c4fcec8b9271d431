#!/bin/sh
# Runs a PowerPC program under qemu-user. The processor is a G4 (with
# AltiVec) unless QUOR_QEMU_CPU names another qemu model, e.g. 750 for a G3.
# The choice is exported, so that the programs a test starts run on the same
# model and a test can tell which one it runs on.
QUOR_QEMU_CPU=${QUOR_QEMU_CPU:-g4}
export QUOR_QEMU_CPU
exec qemu-ppc -cpu "$QUOR_QEMU_CPU" -L /usr/powerpc-linux-gnu "$@"
