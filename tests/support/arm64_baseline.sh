#!/bin/sh
# arm64_baseline.sh OBJDUMP RESEAL HUEMILL: the ARM64 programs run on any
# ARMv8 processor. The CRC32 and PMULL instructions are optional there, so
# they must appear only in the checksum paths taken when the kernel reports
# them, and those paths must be in reseal (or this check would see nothing).
objdump=$1
reseal=$2
huemill=$3

# The functions holding an optional instruction, one per line.
holders() {
    "$objdump" -d -C --no-show-raw-insn "$1" |
        awk '/^[0-9a-f]+ <.*>:$/ { name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name) }
             /\t(crc32c?[bhwx]|crc32c?|pmull2?)\t/ { print name }' | sort -u
}

status=0
for program in "$reseal" "$huemill"; do
    outside=$(holders "$program" | grep -v -e 'ArmCrcRaw(' -e 'ArmFoldRaw(')
    if [ -n "$outside" ]; then
        echo "$program: CRC32 or PMULL instructions outside the paths that check for them:"
        echo "$outside"
        status=1
    fi
done
inside=$(holders "$reseal")
for path in 'ArmCrcRaw(' 'ArmFoldRaw('; do
    if ! printf '%s\n' "$inside" | grep -qF "$path"; then
        echo "$reseal: no CRC32 or PMULL instruction found in $path...)"
        status=1
    fi
done
exit $status
