#!/usr/bin/env bash
# check_windows_resources.sh <windres> <source dir> <work dir> <zelk.rc> <project version>
set -euo pipefail
windres=$1 src=$2 work=$3 rc=$4 version=$5
IFS=. read -r major minor patch <<< "$version"
# Debian's mingw-w64 binutils come without the cross compiler, so the host
# preprocessor stands in; the script includes no system header.
pp=(--preprocessor=cpp --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED)
cd "$src"
"$windres" "${pp[@]}" -I . -i "$rc" -O coff -o "$work/zelk_res.o"
"$windres" "${pp[@]}" -I . -i "$rc" -O res -o "$work/zelk.res"
"$windres" -i "$work/zelk.res" -O rc -o "$work/zelk_back.rc"
back="$work/zelk_back.rc"

fail() { echo "windows resources: $*" >&2; exit 1; }
expect() { grep -qF -- "$1" "$back" || fail "missing: $1"; }

expect '32512 14 /* RT_GROUP_ICON */'
[ "$(grep -c '3 /\* RT_ICON \*/' "$back")" = 6 ] || fail "the icon group needs six pictures"
expect 'LANGUAGE 9, 1'
expect "FILEVERSION $major, $minor, $patch, 0"
expect "PRODUCTVERSION $major, $minor, $patch, 0"
expect 'FILEOS 0x40004'
expect 'FILETYPE 0x1'
expect 'BLOCK "000004b0"'
for pair in 'CompanyName", "zelk"' 'FileDescription", "ZELK"' 'ProductName", "ZELK"' \
            "FileVersion\", \"$version\"" "ProductVersion\", \"$version\"" 'LegalCopyright", "'; do
  expect "VALUE \"$pair"
done
expect '1 24 /* RT_MANIFEST */'
grep -q 'FILEFLAGS 0x[1-9a-f]' "$back" && fail "no file flags expected"

# Each picture of the icon file is a 32-bit PNG of the expected size.
python3 - "$src/icons/icon.ico" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
_, kind, count = struct.unpack_from("<HHH", data, 0)
assert kind == 1 and count == 6, (kind, count)
sizes = []
for i in range(count):
    w, h, _, _, planes, bits, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
    png = data[offset:offset + length]
    assert png[:8] == b"\x89PNG\r\n\x1a\n" and bits == 32, i
    pw, ph = struct.unpack_from(">II", png, 16)
    assert (w or 256) == pw == ph == (h or 256), (w, h, pw, ph)
    sizes.append(pw)
assert sizes == [16, 24, 32, 48, 64, 256], sizes
PY
echo "windows resources: ok"
