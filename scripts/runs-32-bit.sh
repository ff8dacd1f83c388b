#!/usr/bin/env bash
# Whether this machine's kernel runs 32-bit x86 programs: some run them, others refuse them
# ("Exec format error"), whatever their kind. Writes a tiny static i386 program (an ELF header,
# one loadable segment, and exit(0) by int 0x80) and runs it. Exit code 0 when it runs; otherwise
# 1, with the reason on standard output.
set -u
probe=$(mktemp /tmp/kvx-i386-XXXXXX)
trap 'rm -f "$probe"' EXIT
# ELF header: 32-bit, little-endian, an executable for i386, entry 0x08048054, one program header.
printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' > "$probe"
printf '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' >> "$probe"
printf '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00' >> "$probe"
# The program header: the whole file loaded at 0x08048000, readable and executable.
printf '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' >> "$probe"
printf '\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' >> "$probe"
# mov eax, 1; xor ebx, ebx; int 0x80
printf '\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80' >> "$probe"
chmod +x "$probe"
if output=$("$probe" 2>&1); then
  exit 0
fi
reason=${output##*: }
echo "${reason:-it ended with an error}"
exit 1
