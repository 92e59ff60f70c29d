#!/usr/bin/env bash
# Writes the small hand-made seed inputs of every fuzz target into this
# folder (fuzz/corpus/<target>/). Run it again after changing a layout.
# The files named grown-N are not made here: they are small inputs of a long
# fuzz run, each kept because it reached code the others did not.
set -euo pipefail
cd "$(dirname "$0")"
seed() {  # seed TARGET NAME PRINTF-FORMAT...
    local target=$1 name=$2
    shift 2
    mkdir -p "$target"
    printf "$@" >"$target/$name"
}

# Mode byte, option string, then the arguments, NUL-separated.
seed fuzz_scan_options plain '\0\0e1m1\0maps\\*.map\0'
seed fuzz_scan_options options '\0ab:c\0-a\0-bvalue\0-b\0next\0-ac\0plain\0-x\0'
seed fuzz_scan_options lone-switch '\0a\0one\0-\0two\0-a\0'
seed fuzz_scan_options missing-value '\0b:\0x\0-b\0'
seed fuzz_scan_options invalid '\0\0first\0/z\0second\0'
seed fuzz_scan_options switch-chars '\1x:\0+\0+xval\0-plain\0+\0'

# The pattern.
seed fuzz_expand_pattern all '*.*'
seed fuzz_expand_pattern sub 'sub\\*'
seed fuzz_expand_pattern mixed 'c:sub/deep.MAP\\*.bak'
seed fuzz_expand_pattern question '?????.x'
seed fuzz_expand_pattern case 'alpha'
seed fuzz_expand_pattern link 'via/t*o'
seed fuzz_expand_pattern star-dot 'star*'

# Alignment, split point, starting CRC, then data.
seed fuzz_crc32 check '\0\4\0\0\0\0\0\0\000123456789'
seed fuzz_crc32 empty '\7\0\0\0\0\377\377\377\377'
seed fuzz_crc32 long "\\3\\100\\0\\0\\0\\1\\2\\3\\4$(printf 'map file payload %.0s' {1..40})"

# Path, extension, then drive, dir, name and extension for BuildPath.
seed fuzz_pathutil maps 'maps\\e1m1\0.MAP\0c\0a/b\\\0name\0ext\0'
seed fuzz_pathutil drive 'C:\\maps\\x.map\0MAP\0\0\0\0\0'
seed fuzz_pathutil mixed 'a/b\\c.d\0\0x:\0\\a/b\0n\0.e\0'
seed fuzz_pathutil dots 'rev.2\\x.y.z\0..MAP\0'
seed fuzz_pathutil dot-only '..\0.\0'
seed fuzz_pathutil colon '.:\0:\0'

# Operation, engine, colour count and colours, gamma step/start/count, then the operation's values.
seed fuzz_palette nearest '\0\0\3\0\0\0\377\377\377\200\100\40\1\0\0\0\1\2\3\100\377\1\0\377\7\377\3\175\4\203\373\20\40\60'
seed fuzz_palette translucency '\7\5\5\0\0\0\377\0\0\0\377\0\0\0\377\200\200\200\1\0\0\0\100\1\2\3\4\5\6\7\10'
seed fuzz_palette translucency-wide '\7\2\2\0\0\0\377\377\377\1\0\0\1\377\377\377\177\0\1\1\0'
seed fuzz_palette shade '\4\1\4\0\0\0\377\0\0\0\377\0\0\0\377\1\0\0\0\40\0\3\0'
seed fuzz_palette shade-scope '\4\6\2\20\40\60\340\200\100\3\7\0\0\20\0\4\0'
seed fuzz_palette shade-stop '\4\3\2\0\0\0\377\377\377\1\0\0\0\50\0\1\5'
seed fuzz_palette shade-unfit '\4\0\1\1\2\3\1\0\0\376\0\0\377\377\377\177\2'

# Rows-1, columns-1, then operations (opcode, arguments).
seed fuzz_screen small '\30\117\2\14\40\111\1\5\0\14\7\123\124\101\124\125\123\6\12hello\0\0\0\0'
seed fuzz_screen window '\11\47\2\24\24\50\60\4\5\37\206\5hello\7\10\4\7\2\2\10\10\10\10\10\10\061\037\13\14\14\40\40\1\7'
seed fuzz_screen edges '\0\0\10\1\1\1\1\1\1\1\1\333\17\13\0\0\0\0\0\0\0\0\2\7\1\0\1\0\1\0\1\0'
seed fuzz_screen meter '\30\117\7\20\40\7\64\40\7\100\40\7\0\0\7\5\1\20\0\0\0\0\0\0\0\0'
seed fuzz_screen resize '\377\376\17\20\20\14\17\377\377\16\6\3abc\0\0\0\0\15'
seed fuzz_screen run-at-end '\4\4\1\37\62\24twenty characters...\7'
