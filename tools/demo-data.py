#!/usr/bin/python3
"""Fills the demo FTP server's folder.

  new/<year>net.dat.zip            year data files of the last three years (this one included)
  old/faults.xls.zip               this month's workbook of the old connection
  old\\archive/faultsYYMM.xls.zip   the other months (the archive directory's name holds the
                                   backslash, as the program asks for "<dir>\\archive")

Year data come from kelmora-gendata when its path is given, else from simple records made here.
"""
import argparse
import datetime
import io
import os
import random
import subprocess
import zipfile

MONTHS = ["Януари", "Февруари", "Март", "Април", "Май", "Юни", "Юли", "Август", "Септември",
          "Октомври", "Ноември", "Декември"]


def simple_year(year, count):
    rnd = random.Random(year)
    lines = []
    for n in range(count):
        day = datetime.date(year, 1, 1) + datetime.timedelta(days=n * 365 // count)
        opened = "%02d.%02d.%04d  %02d:%02d" % (day.day, day.month, year, rnd.randrange(24), rnd.randrange(60))
        closed = "%02d.%02d.%04d  %02d:%02d" % (day.day, day.month, year, rnd.randrange(24), rnd.randrange(60))
        fields = [opened, "Повреда на линия %d" % (n + 1), closed, "Прекъснат кабел",
                  "Техник %d" % (n % 7 + 1), "Бележка", "", ""]
        lines.append("^".join(fields) + "^")
    return ("\r\n".join(lines) + "\r\n").encode("cp1251")


def year_bytes(year, count, gendata):
    if gendata and os.access(gendata, os.X_OK):
        out = os.path.join(os.environ.get("TMPDIR", "/tmp"), "kelmora-demo-%d.dat" % os.getpid())
        subprocess.run([gendata, "--year", str(year), "--records", str(count), "--seed", str(year),
                        "--out", out], check=True, stdout=subprocess.DEVNULL)
        with open(out, "rb") as fh:
            data = fh.read()
        os.remove(out)
        return data
    return simple_year(year, count)


def workbook_bytes(year, month):
    try:
        import openpyxl
    except ImportError:
        return ("Месец %s %d\r\n" % (MONTHS[month - 1], year)).encode("cp1251")
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "%02d.%d" % (month, year)
    sheet.append(["№", "Време Откриване", "Описание на повредата", "Време Закриване", "Причина за повредата"])
    for n in range(1, 21):
        sheet.append([n, "%02d.%02d.%d  10:%02d" % (n, month, year, n), "Повреда %d (%s)" % (n, MONTHS[month - 1]),
                      "%02d.%02d.%d  12:%02d" % (n, month, year, n), "Прекъснат кабел"])
    buffer = io.BytesIO()
    book.save(buffer)
    return buffer.getvalue()


def write_zip(path, member, data):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(member, data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--gendata", default="")
    parser.add_argument("--records", type=int, default=5000)
    args = parser.parse_args()
    today = datetime.date.today()
    new_dir = os.path.join(args.root, "new")
    old_dir = os.path.join(args.root, "old")
    archive_dir = os.path.join(args.root, "old\\archive")
    for folder in (new_dir, old_dir, archive_dir):
        os.makedirs(folder, exist_ok=True)
    for year in range(today.year - 2, today.year + 1):
        name = "%dnet.dat" % year
        write_zip(os.path.join(new_dir, name + ".zip"), name, year_bytes(year, args.records, args.gendata))
    write_zip(os.path.join(old_dir, "faults.xls.zip"), "faults.xls", workbook_bytes(today.year, today.month))
    for year in (today.year - 1, today.year):
        for month in range(1, 13):
            if year == today.year and month >= today.month:
                break
            name = "faults%02d%02d.xls" % (year % 100, month)
            write_zip(os.path.join(archive_dir, name + ".zip"), name, workbook_bytes(year, month))


if __name__ == "__main__":
    main()
