#!/bin/sh
# The overview's figures from awk, sort and uniq, the peer of bench_overview: faults, open faults,
# cleared faults and the median and 90th percentile of the time to clear per month and for the
# year, records with unreadable dates, and the ten most frequent causes, descriptions and other
# sides with letter case (Latin and Cyrillic) and surrounding spaces ignored.
#   overview_peer.sh <year file, Windows-1251>     (run in an empty folder: it writes its files there)
# The first line printed is "records open invalid".
set -e
export LC_ALL=C
# Letter case folded as the program folds it: Latin, Cyrillic and the code page's other letters.
tr 'A-Z\200\201\212\214-\217\241\243\245\250\252\257\262\275\300-\337' \
   'a-z\220\203\232\234-\237\242\274\264\270\272\277\263\276\340-\377' < "$1" |
awk -F'^' '
function trim(s) { sub(/^[\001- ]+/, "", s); sub(/[\001- ]+$/, "", s); return substr(s, 1, 4096) }
function minutes(date, time,   d, m, y, h, mi, c, yy, era, yoe, doy, doe, days) {
    date = trim(date); time = trim(time)
    if (date !~ /^[0-9][0-9]\.[0-9][0-9]\.[0-9][0-9][0-9][0-9]$/) return -1
    d = substr(date, 1, 2) + 0; m = substr(date, 4, 2) + 0; y = substr(date, 7, 4) + 0
    days = dim[m]
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) days = 29
    if (d < 1 || m < 1 || m > 12 || y < 1 || d > days) return -1
    if (time !~ /^[0-9][0-9]?:[0-9][0-9]$/) return -1
    c = index(time, ":"); h = substr(time, 1, c - 1) + 0; mi = substr(time, c + 1) + 0
    if (h > 23 || mi > 59) return -1
    yy = y - (m <= 2); era = int(yy / 400); yoe = yy - era * 400
    doy = int((153 * (m > 2 ? m - 3 : m + 9) + 2) / 5) + d - 1
    doe = yoe * 365 + int(yoe / 4) - int(yoe / 100) + doy
    return (era * 146097 + doe - 719468) * 1440 + h * 60 + mi
}
BEGIN { split("31 28 31 30 31 30 31 31 30 31 30 31", dim, " ") }
/^\r?$/ { next }
{
    records++
    m = $1 ~ /^[0-9][0-9]\.[0-9][0-9]/ ? substr($1, 4, 2) + 0 : 0
    if (m > 12) m = 0
    n[m]++
    if ($4 ~ /^[\001- ]*$/) { open++; o[m]++ }
    else {
        a = minutes($1, $2); b = minutes($4, $5)
        if (a < 0 || b < 0 || b < a) invalid++
        else print m, b - a > "minutes"
    }
    t = trim($3); if (t != "") print t > "f3"
    t = trim($6); if (t != "") print t > "f6"
    t = trim($7); if (t != "") print t > "f7"
}
END {
    print records, open + 0, invalid + 0
    for (k = 1; k <= 12; k++) print k, n[k] + 0, o[k] + 0 > "months"
}'
touch minutes
# Median and 90th percentile (linear between neighbours) of each month, then of the year.
quantiles='
function q(p,   r, lo) { r = p * (c - 1); lo = int(r); return (v[lo] + (r - lo) * (v[lo + (lo + 1 < c)] - v[lo])) / 60 }
function flush() { if (c) printf "%s %d %.1f %.1f\n", key, c, q(0.5), q(0.9); c = 0 }
{ if ($1 != key) { flush(); key = $1 } v[c++] = $2 }
END { flush() }'
sort -k1,1n -k2,2n minutes | awk "$quantiles"
sort -k2,2n minutes | awk '{ $1 = "year" } 1' | awk "$quantiles"
cat months
for f in f3 f6 f7; do
    sort "$f" | uniq -c | sort -k1,1nr -k2 | head -10
done
