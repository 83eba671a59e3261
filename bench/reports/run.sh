#!/usr/bin/env bash
# Report benchmark: invoice lines in last month on a throwaway server, then in one run, at each
# size: psql's COPY of the discount distribution statement (the floor), "Cauta" in the window,
# the memory it holds, a filter, a grouping, a refresh and a cancel with the window's longest
# stand-still in each, and the export of every row. Prints ratios; never part of the suite.
#
#   bench/reports/run.sh                  build, start servers if needed, fill, measure 1,000,000 lines
#   QEL_BENCH_SIZES="1000000 5000000 10000000"
#                                         the loads, one after the other (each rounded down to a
#                                         multiple of 100); QEL_BENCH_LINES=N is the same as one size
#   QEL_BENCH_KEEP=1                      keep the filled databases (and reuse them next time)
#   QEL_BENCH_COPY_RUNS=1                 psql's COPY once per size instead of the median of 3
#   QEL_BENCH_NO_EXPORT=1                 leave the export out
#   QEL_BENCH_STILLS_FROM=60              print every stand-still of 60 ms or more, with when it came
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${QEL_BENCH_BUILD:-/tmp/build-bench-reports}
SIZES=${QEL_BENCH_SIZES:-${QEL_BENCH_LINES:-1000000}}
COPY_RUNS=${QEL_BENCH_COPY_RUNS:-3}
export QEL_TEST_STATE_DIR=${QEL_TEST_STATE_DIR:-/tmp/qel-pg-test}

started=0
if [ ! -f "$QEL_TEST_STATE_DIR/env.sh" ]; then
  bash "$ROOT/scripts/pg-test-servers" start
  started=1
fi
# shellcheck disable=SC1091
source "$QEL_TEST_STATE_DIR/env.sh"
WORK=$(mktemp -d /tmp/bench-reports.XXXXXX)
cleanup() {
  rm -rf "$WORK"
  if [ "${QEL_BENCH_KEEP:-0}" != 1 ]; then
    for lines in $SIZES; do
      PGPASSWORD=$QEL_TEST_SUPERPASSWORD "$QEL_TEST_PGBIN/psql" -qX -h "$QEL_TEST_PGHOST" -p "$QEL_TEST_PGPORT" \
        -U "$QEL_TEST_SUPERUSER" -d postgres -c "drop database if exists qel_bench_reports_$lines" >/dev/null 2>&1 || true
    done
  fi
  if [ $started = 1 ]; then bash "$ROOT/scripts/pg-test-servers" stop >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

echo "== build ($BUILD)"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j2 --target bench_reports >/dev/null

super() { PGPASSWORD=$QEL_TEST_SUPERPASSWORD "$QEL_TEST_PGBIN/psql" -qX -v ON_ERROR_STOP=1 -h "$QEL_TEST_PGHOST" \
            -p "$QEL_TEST_PGPORT" -U "$QEL_TEST_SUPERUSER" "$@"; }
app() { PGPASSWORD=$QEL_TEST_PASSWORD "$QEL_TEST_PGBIN/psql" -qX -v ON_ERROR_STOP=1 -h "$QEL_TEST_PGHOST" \
          -p "$QEL_TEST_PGPORT" -U "$QEL_TEST_USER" -d "$DB" "$@"; }

# The window's default period: the whole previous calendar month.
FIRST=$(date -d "$(date +%Y-%m-01) -1 month" +%Y-%m-%d)
LAST=$(date -d "$(date +%Y-%m-01) -1 day" +%Y-%m-%d)
STATEMENT="select *,
       cast('$FIRST'::date as date) as data_incep,
       cast('$LAST'::date    as date) as data_sf
from view_tarno_rep_disc_doc_poz
where data_doc between '$FIRST'::date and '$LAST'::date
order by data_doc,
         tip_doc,
         nr_doc,
         scv"

for LINES in $SIZES; do
  DB=qel_bench_reports_$LINES
  echo
  echo "######## $LINES invoice lines"
  if [ "$(super -d postgres -tAc "select count(*) from pg_database where datname = '$DB'")" = 0 ]; then
    echo "== fill $LINES invoice lines into $DB"
    super -d postgres -c "create database $DB owner $QEL_TEST_USER"
    app -f "$ROOT/tests/fixtures/company_sales.sql" >/dev/null
    PGOPTIONS="-c qel.fill_lines=$LINES" app -f "$ROOT/bench/reports/fill-1m.sql"
    app -c "vacuum analyze articol, articol_discountabil, factura, factura_poz"
  else
    echo "== reusing $DB"
  fi

  echo "== psql \\copy of the same statement (median of $COPY_RUNS)"
  times=()
  # awk and sort in C: under ro_RO awk writes "1,500" and sort -n reads "1.234" as 1.
  for _ in $(seq "$COPY_RUNS"); do
    s=$(date +%s.%N)
    app -c "\\copy ($STATEMENT) to /dev/null"
    e=$(date +%s.%N)
    times+=("$(LC_ALL=C awk "BEGIN { printf \"%.3f\", $e - $s }")")
  done
  PSQL=$(printf '%s\n' "${times[@]}" | LC_ALL=C sort -n | sed -n "$(( (COPY_RUNS + 1) / 2 ))p")
  BYTES=$(app -c "\\copy ($STATEMENT) to stdout" | wc -c)
  echo "   ${times[*]} s; result $BYTES bytes as text"

  echo "== the window"
  export_opt=(--export-dir "$WORK")
  [ "${QEL_BENCH_NO_EXPORT:-0}" = 1 ] && export_opt=(--no-export)
  QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} \
  QEL_BENCH_HOST=$QEL_TEST_PGHOST QEL_BENCH_PORT=$QEL_TEST_PGPORT QEL_BENCH_DB=$DB \
  QEL_BENCH_USER=$QEL_TEST_USER QEL_BENCH_PASSWORD=$QEL_TEST_PASSWORD \
    "$BUILD/bench/reports/bench_reports" --psql-seconds "$PSQL" --text-bytes "$BYTES" "${export_opt[@]}" || true
  rm -f "$WORK"/*.xlsx
done
