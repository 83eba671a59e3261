// Reads a generated rows × 21-column result three ways and prints wall time and peak memory
// growth, as ratios against plain PQexec measured in the same run.
//   bench_db_fetch [rows]   (default 1,000,000)
#include "TestDb.h"

#include "db/Connection.h"
#include "db/Query.h"

#include <libpq-fe.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

// Reads the current resident size in KiB from the VmRSS line of /proc/self/status, and returns 0
// when the file can't be opened or the line is absent. For example, "VmRSS:   123456 kB" gives
// "123456 kB" after mid(6) and trimmed, and its first space-separated field becomes 123456.
long rssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Every row is computed from generate_series(1, rows), so the result has exactly `rows` rows of 21
// columns and no table is needed. The arg call fills the single %1 placeholder; the other percent
// signs are modulo operators followed by a space.
QString statement(int rows) {
    return QStringLiteral(
               "select g as id, 'articol ' || g as nume, md5(g::text) as cod, g * 1.25::float8 as pret,"
               " g % 100 as cant, (g % 2 = 0) as par, date '2020-01-01' + g % 1500 as data,"
               " timestamp '2020-01-01' + (g || ' seconds')::interval as ts, (g % 7)::int2 as zi,"
               " g::int8 * 1000 as mare, repeat('x', g % 40) as nota, 'RO' as tara, g % 13 as grupa,"
               " (g * 0.5)::numeric(12,2) as val, 'Cluj-Napoca' as loc, g % 3 = 0 as activ,"
               " 'Str. Exemplu ' || (g % 500) as adresa, g % 1000 as cod_postal, 19.0::float8 as tva,"
               " date '2024-01-01' as creat, 'lei' as moneda"
               " from generate_series(1, %1) g")
        .arg(rows);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QString why;
    if (!TestDb::available(&why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    // atoi turns a non-numeric argument into 0 rows.
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const QString db = TestDb::createDatabase(QStringLiteral("bench_fetch"));
    const db::ConnectionSettings s = TestDb::settingsFor(db);
    const QString sql = statement(rows);

    // Baseline: the whole result in libpq's memory, every value touched.
    double baseSeconds = 0;
    long baseKb = 0;
    {
        // The single arg call with three strings fills %3, %4 and %5 in one pass.
        const QByteArray conninfo = QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 password=%5 sslmode=disable")
                                        .arg(s.server)
                                        .arg(s.port)
                                        .arg(s.database, s.user, s.password)
                                        .toUtf8();
        PGconn *c = PQconnectdb(conninfo.constData());
        // Sampled after connecting, so the connection's own memory stays out of the baseline
        // delta.
        const long before = rssKb();
        QElapsedTimer t;
        t.start();
        // PQexec returns only once the whole result is held in client memory, so this timing
        // covers both the query and the transfer.
        PGresult *r = PQexec(c, sql.toUtf8().constData());
        std::size_t sum = 0;
        // Reading every value's length makes the loop visit all cells. The sum is printed so the
        // loop's work is used.
        for (int row = 0; row < PQntuples(r); ++row)
            for (int col = 0; col < PQnfields(r); ++col)
                sum += std::size_t(PQgetlength(r, row, col));
        // Measured before PQclear, while the whole result is still held.
        baseKb = rssKb() - before;
        PQclear(r);
        baseSeconds = t.elapsed() / 1000.0;
        PQfinish(c);
        std::printf("PQexec + touch:            %7.2f s  %8ld KiB  (%zu bytes)\n", baseSeconds, baseKb, sum);
    }
    {
        db::Connection con(QStringLiteral("conBench"), s);
        db::Query q(QStringLiteral("dsBench"), &con);
        q.setSql({sql});
        const long before = rssKb();
        QElapsedTimer t;
        t.start();
        // The open time and memory delta are read before close, so they cover only the fetch.
        q.open();
        const double open = t.elapsed() / 1000.0;
        const long kb = rssKb() - before;
        q.close();
        const double total = t.elapsed() / 1000.0;
        // Both ratios divide by the PQexec baseline above. A value near 1.0 means the typed fetch
        // costs the same as raw libpq.
        std::printf("Query::open (typed):       %7.2f s  %8ld KiB  close %.3f s   ratio %.2f time, %.2f memory\n",
                    open, kb, total - open, open / baseSeconds, double(kb) / double(baseKb));
    }
    // Removes the database created for this run.
    TestDb::dropDatabase(db);
    return 0;
}
