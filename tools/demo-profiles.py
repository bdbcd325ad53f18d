#!/usr/bin/python3
"""Writes a profile file "Kelmora.ini" for the demo: Windows-1251, CR LF line ends.

Each --profile is a profile line whose fourth field is left empty; the --password of the same
position goes there, scrambled the way the program scrambles it (each character's Windows-1251
code XOR a key byte, as two uppercase hexadecimal digits). A password may hold any character.

  demo-profiles.py --out Kelmora.ini --profile 'name^host:port^user^^/dir^net^Нова^1^0^^' --password secret
"""
import argparse
import os

KEY = [0x5A, 0x13, 0xC7, 0x8E, 0x21, 0xF4, 0x6B, 0x39, 0xA2, 0x0D, 0x74, 0xE8]


def scramble(password):
    out = []
    for i, byte in enumerate(password.encode("cp1251")):
        out.append("%02X" % (byte ^ KEY[(i + 1) % 12]))
    return "".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--profile", action="append", default=[])
    parser.add_argument("--password", action="append", default=[])
    args = parser.parse_args()
    if len(args.password) != len(args.profile):
        raise SystemExit("give one --password for each --profile")
    lines = []
    for profile, password in zip(args.profile, args.password):
        fields = profile.split("^")
        if len(fields) < 4:
            raise SystemExit("a profile line needs at least four fields: " + profile)
        fields[3] = scramble(password)
        lines.append("^".join(fields))
    data = "".join(line + "\r\n" for line in lines).encode("cp1251")
    fd = os.open(args.out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as fh:
        fh.write(data)


if __name__ == "__main__":
    main()
