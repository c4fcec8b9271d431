#!/bin/sh
# Fails when any of the given objects holds an AltiVec instruction: a vector
# register operand (v0-v31) or a vector-unit mnemonic (the v* arithmetic, the
# lv*/stv* loads and stores, the data-stream touches, VSCR and VRSAVE moves).
# Such an instruction traps on a G3, so only the vector kernels may hold one.
#   no_altivec_check.sh OBJDUMP OBJECT...
objdump=$1
shift
[ $# -gt 0 ] || { echo "no objects given"; exit 2; }
found=0
instructions=0
for object in "$@"; do
  listing=$("$objdump" -d -M altivec "$object") || { echo "$objdump failed on $object"; exit 2; }
  # Prints each offending instruction, then the number of instructions read.
  report=$(printf '%s\n' "$listing" | awk -v object="$object" '
    /^[0-9a-f]+ <.*>:$/ { function_name = $2 }
    /^ *[0-9a-f]+:\t/ {
      split($0, field, "\t")  # address, bytes, mnemonic and operands
      if (field[3] == "") next
      ++instructions
      mnemonic = field[3]; sub(/ .*/, "", mnemonic)
      operands = field[3]; sub(/^[^ ]* */, "", operands)
      if (mnemonic ~ /^(v[a-z0-9_.]+|lv[a-z]+|stv[a-z]+|dsts?t?t?|dss(all)?|m[ft]vscr|m[ft]vrsave)$/ ||
          operands ~ /(^|[,( ])v([0-9]|[12][0-9]|3[01])([,) ]|$)/)
        print object ": " function_name " " field[1] " " field[3]
    }
    END { print instructions + 0 }')
  count=$(printf '%s\n' "$report" | tail -n 1)
  offending=$(printf '%s\n' "$report" | sed '$d')
  instructions=$((instructions + count))
  if [ -n "$offending" ]; then
    printf '%s\n' "$offending"
    found=1
  fi
done
# A listing that decoded nothing would prove nothing.
[ "$instructions" -gt 0 ] || { echo "no instruction disassembled"; exit 2; }
[ $found -eq 0 ] || exit 1
echo "no AltiVec instruction among $instructions in $# objects"
