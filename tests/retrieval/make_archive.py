#!/usr/bin/python3
"""Writes a year archive the way one archiver or another does.

usage: make_archive.py FORM DATA ARCHIVE [MEMBER]
FORM: zipfile, zipfile-stream (a non-seekable output: data descriptor), zipfile-zip64,
zipfile-comment, zip (Info-ZIP's zip, from a file), zip-stream (Info-ZIP's zip writing to a pipe:
data descriptor).
"""
import os
import subprocess
import sys
import tempfile
import zipfile

form, data_path, archive = sys.argv[1:4]
member = sys.argv[4] if len(sys.argv) > 4 else os.path.basename(data_path)
with open(data_path, 'rb') as f:
    data = f.read()


class Unseekable:
    def __init__(self, f):
        self.f = f

    def write(self, b):
        return self.f.write(b)

    def flush(self):
        self.f.flush()


if form == 'zip':
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, member)
        with open(path, 'wb') as f:
            f.write(data)
        if os.path.exists(archive):
            os.remove(archive)
        subprocess.run(['zip', '-q', '-j', archive, path], check=True)
elif form == 'zip-stream':
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, member)
        with open(path, 'wb') as f:
            f.write(data)
        out = subprocess.run(['zip', '-q', '-j', '-', path], check=True,
                             stdout=subprocess.PIPE).stdout
        with open(archive, 'wb') as f:
            f.write(out)
elif form == 'zipfile-stream':
    with open(archive, 'wb') as raw:
        with zipfile.ZipFile(Unseekable(raw), 'w', zipfile.ZIP_DEFLATED) as z:
            z.writestr(member, data)
else:
    with zipfile.ZipFile(archive, 'w', zipfile.ZIP_DEFLATED) as z:
        if form == 'zipfile-zip64':
            with z.open(member, 'w', force_zip64=True) as m:
                m.write(data)
        else:
            z.writestr(member, data)
        if form == 'zipfile-comment':
            z.comment = b'year archive'
