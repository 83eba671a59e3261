#include "Query.h"

#include "Activity.h"

#include <QRegularExpression>
#include <QSet>

namespace db {

namespace {

// Words PostgreSQL accepts as column names only when quoted: its reserved keywords, those it
// keeps for type and function names ("left", "join", "like", ...), and "system_user", reserved
// since PostgreSQL 16. Such a name, or one that is not all lower case, is quoted in generated
// statements; every other name is written as it is.
bool needsQuoting(const QString &name) {
    static const QSet<QString> reserved = {
        QStringLiteral("all"), QStringLiteral("analyse"), QStringLiteral("analyze"), QStringLiteral("and"),
        QStringLiteral("any"), QStringLiteral("array"), QStringLiteral("as"), QStringLiteral("asc"),
        QStringLiteral("asymmetric"), QStringLiteral("both"), QStringLiteral("case"), QStringLiteral("cast"),
        QStringLiteral("check"), QStringLiteral("collate"), QStringLiteral("column"), QStringLiteral("constraint"),
        QStringLiteral("create"), QStringLiteral("current_catalog"), QStringLiteral("current_date"),
        QStringLiteral("current_role"), QStringLiteral("current_time"), QStringLiteral("current_timestamp"),
        QStringLiteral("current_user"), QStringLiteral("default"), QStringLiteral("deferrable"),
        QStringLiteral("desc"), QStringLiteral("distinct"), QStringLiteral("do"), QStringLiteral("else"),
        QStringLiteral("end"), QStringLiteral("except"), QStringLiteral("false"), QStringLiteral("fetch"),
        QStringLiteral("for"), QStringLiteral("foreign"), QStringLiteral("from"), QStringLiteral("grant"),
        QStringLiteral("group"), QStringLiteral("having"), QStringLiteral("in"), QStringLiteral("initially"),
        QStringLiteral("intersect"), QStringLiteral("into"), QStringLiteral("lateral"), QStringLiteral("leading"),
        QStringLiteral("limit"), QStringLiteral("localtime"), QStringLiteral("localtimestamp"), QStringLiteral("not"),
        QStringLiteral("null"), QStringLiteral("offset"), QStringLiteral("on"), QStringLiteral("only"),
        QStringLiteral("or"), QStringLiteral("order"), QStringLiteral("placing"), QStringLiteral("primary"),
        QStringLiteral("references"), QStringLiteral("returning"), QStringLiteral("select"),
        QStringLiteral("session_user"), QStringLiteral("some"), QStringLiteral("symmetric"), QStringLiteral("table"),
        QStringLiteral("then"), QStringLiteral("to"), QStringLiteral("trailing"), QStringLiteral("true"),
        QStringLiteral("union"), QStringLiteral("unique"), QStringLiteral("user"), QStringLiteral("using"),
        QStringLiteral("variadic"), QStringLiteral("when"), QStringLiteral("where"), QStringLiteral("window"),
        QStringLiteral("with"),
        // type and function names
        QStringLiteral("authorization"), QStringLiteral("binary"), QStringLiteral("collation"),
        QStringLiteral("concurrently"), QStringLiteral("cross"), QStringLiteral("current_schema"),
        QStringLiteral("freeze"), QStringLiteral("full"), QStringLiteral("ilike"), QStringLiteral("inner"),
        QStringLiteral("is"), QStringLiteral("isnull"), QStringLiteral("join"), QStringLiteral("left"),
        QStringLiteral("like"), QStringLiteral("natural"), QStringLiteral("notnull"), QStringLiteral("outer"),
        QStringLiteral("overlaps"), QStringLiteral("right"), QStringLiteral("similar"), QStringLiteral("tablesample"),
        QStringLiteral("verbose"),
        QStringLiteral("system_user"),
    };
    static const QRegularExpression plain(QStringLiteral("^[a-z_][a-z0-9_$]*$"));
    return !plain.match(name).hasMatch() || reserved.contains(name);
}

QString columnSql(const QString &name) {
    if (!needsQuoting(name))
        return name;
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// Cell equality by the columns' stored types, without building a QVariant per cell (a refresh
// looks for its row among every row of the new result).
bool cellEquals(const RowSet &a, qsizetype ra, int ca, const RowSet &b, qsizetype rb, int cb) {
    const bool na = a.isNull(ra, ca), nb = b.isNull(rb, cb);
    if (na || nb)
        return na == nb;
    const FieldType t = a.field(ca).type;
    if (t != b.field(cb).type)
        return a.value(ra, ca) == b.value(rb, cb);
    switch (t) {
    case FieldType::Integer:
    case FieldType::Date: return a.int32(ra, ca) == b.int32(rb, cb);
    case FieldType::LargeInt: return a.int64(ra, ca) == b.int64(rb, cb);
    case FieldType::DateTime: return a.dateTimeKey(ra, ca) == b.dateTimeKey(rb, cb);
    case FieldType::Float: return a.real(ra, ca) == b.real(rb, cb);
    case FieldType::Boolean: return a.boolean(ra, ca) == b.boolean(rb, cb);
    default: return a.text(ra, ca) == b.text(rb, cb);
    }
}

// The first row of `rows` whose columns `cols` hold the values of `wanted`'s only row; 0 when
// none does. Every row may have to be compared: over a large result that runs on a worker
// thread while the window waits (as during the fetch), so that it keeps painting.
qsizetype findRow(const RowSet &rows, const std::vector<int> &cols, const RowSet &wanted) {
    auto scan = [&rows, &cols, &wanted] {
        for (qsizetype r = 0; r < rows.rowCount(); ++r) {
            bool same = true;
            for (int k = 0; k < wanted.columnCount() && same; ++k)
                same = cellEquals(rows, r, cols[size_t(k)], wanted, 0, k);
            if (same)
                return r;
        }
        return qsizetype(0);
    };
    qsizetype found = 0;
    Activity::runOverRows(rows.rowCount(), Activity::Kind::Operation, [&] { found = scan(); });
    return found;
}

const QString &catalogKeySql() {
    // The first usable unique index (the primary key first), its key columns in index order.
    // Partial and not-yet-valid indexes do not make a row unique; expression columns have no
    // name (attnum 0) and drop out of the join.
    static const QString sql = QStringLiteral(
        "select a.attname\n"
        "from (select i.indrelid, i.indkey, i.indnkeyatts\n"
        "      from pg_catalog.pg_index i\n"
        "      where i.indrelid = $1::regclass\n"
        "        and i.indisunique\n"
        "        and i.indisvalid\n"
        "        and i.indpred is null\n"
        "      order by i.indisprimary desc, i.indexrelid\n"
        "      limit 1) k\n"
        "cross join lateral unnest(k.indkey::int2[]) with ordinality as u(attnum, pos)\n"
        "join pg_catalog.pg_attribute a on a.attrelid = k.indrelid and a.attnum = u.attnum\n"
        "where u.pos <= k.indnkeyatts\n"
        "order by u.pos");
    return sql;
}

} // namespace

Query::Query(QString name, Connection *connection, QObject *parent)
    : Dataset(std::move(name), parent), m_connection(connection) {}

Query::~Query() = default;

void Query::setSql(const QStringList &lines) {
    if (isOpen())
        close();
    m_lines = lines;
    m_prepared = false;
}

QString Query::sqlText() const { return m_lines.join(QLatin1Char('\n')); }

void Query::prepare() const {
    if (m_prepared)
        return;
    ParsedStatement parsed = parseParameters(sqlText());
    m_preparedText = std::move(parsed.text);
    m_paramNames = std::move(parsed.names);
    m_prepared = true;
}

const QString &Query::preparedText() const {
    prepare();
    return m_preparedText;
}

const QStringList &Query::paramNames() const {
    prepare();
    return m_paramNames;
}

void Query::setParam(const QString &name, const QVariant &value) {
    prepare();
    const QString key = name.toLower();
    for (const QString &known : std::as_const(m_paramNames)) {
        if (known.toLower() == key) {
            m_params.insert(key, value);
            return;
        }
    }
    throw AppError(this->name() + QStringLiteral(": Parameter '%1' not found").arg(name));
}

QVariant Query::param(const QString &name) const { return m_params.value(name.toLower()); }

void Query::declareFields(const FieldDefs &fields) { m_declared = fields; }

void Query::checkFields(FieldDefs &resultFields) const {
    for (const FieldDef &declared : m_declared) {
        qsizetype at = -1;
        for (qsizetype i = 0; i < resultFields.size(); ++i) {
            if (resultFields[i].name.compare(declared.name, Qt::CaseInsensitive) == 0) {
                at = i;
                break;
            }
        }
        if (at < 0)
            throw AppError(name() + QStringLiteral(": Field '%1' not found").arg(declared.name));
        FieldDef &field = resultFields[at];
        if (field.type != declared.type)
            throw AppError(name()
                           + QStringLiteral(": Type mismatch for field '%1', expecting: %2 actual: %3")
                                 .arg(declared.name, fieldTypeName(declared.type), fieldTypeName(field.type)));
        field.required = declared.required;
        field.readOnly = declared.readOnly;
        if (declared.size > 0)
            field.size = declared.size;
    }
}

RowSet Query::runStatement() {
    if (!m_connection)
        throw AppError(name() + QStringLiteral(": No connection"));
    prepare();
    QList<QVariant> values;
    values.reserve(m_paramNames.size());
    for (const QString &p : std::as_const(m_paramNames))
        values.append(m_params.value(p.toLower()));
    RowSet rows;
    bool checked = false;
    try {
        m_connection->fetch(m_preparedText, values, rows, [&](FieldDefs &fields) {
            checkFields(fields);
            checked = true;
        });
    } catch (...) {
        // A search stopped half-way may hold millions of rows already.
        RowSet::releaseInBackground(std::move(rows));
        throw;
    }
    if (!checked) {
        // A statement without a result set has none of the declared columns.
        FieldDefs none;
        checkFields(none);
    }
    return rows; // fetch gave back the growth slack already
}

void Query::open() {
    if (isOpen())
        return;
    RowSet rows = runStatement();
    m_keysLooked = false;
    m_keyColumns.clear();
    replaceRows(std::move(rows), 0);
}

void Query::close() {
    m_keysLooked = false;
    m_keyColumns.clear();
    Dataset::close();
}

void Query::refresh() {
    if (!isOpen())
        throw AppError(name() + QStringLiteral(": Cannot perform this operation on a closed dataset"));
    checkBrowseMode();

    // What identifies the current row: its key when the query edits a table that has one,
    // else all its values.
    RowSet before;
    QList<int> matchCols;
    const qsizetype cur = currentRow();
    if (cur >= 0) {
        const RowSet &old = rows();
        QStringList cols;
        if (!m_updatingTable.isEmpty())
            cols = keyColumns();
        else
            for (const FieldDef &f : old.fields())
                cols.append(f.name);
        FieldDefs fields;
        for (const QString &c : std::as_const(cols)) {
            const int i = old.indexOf(c);
            if (i >= 0) {
                fields.append(old.field(i));
                matchCols.append(i);
            }
        }
        before.setFields(fields);
        for (int k = 0; k < matchCols.size(); ++k)
            before.appendValue(k, old.value(cur, matchCols[k]));
        before.finishRow();
    }

    RowSet fresh = runStatement(); // on failure the rows held so far stay

    qsizetype found = 0;
    if (cur >= 0 && before.columnCount() > 0) {
        std::vector<int> freshCols;
        for (const FieldDef &f : before.fields())
            freshCols.push_back(fresh.indexOf(f.name));
        if (std::find(freshCols.begin(), freshCols.end(), -1) == freshCols.end())
            found = findRow(fresh, freshCols, before);
    }
    replaceRows(std::move(fresh), found);
}

void Query::refreshOrOpen() {
    if (isOpen())
        refresh();
    else
        open();
}

void Query::setUpdatingTable(const QString &table) {
    m_updatingTable = table;
    m_keysLooked = false;
    m_keyColumns.clear();
}

QStringList Query::keyColumns() {
    if (m_keysLooked)
        return m_keyColumns;
    const RowSet &held = rows();
    QStringList keys;
    if (const int oid = held.indexOf(u"oid"); oid >= 0) {
        keys.append(held.field(oid).name);
    } else if (!m_updatingTable.isEmpty() && m_connection) {
        RowSet catalog;
        m_connection->fetch(catalogKeySql(), {m_updatingTable}, catalog);
        for (qsizetype r = 0; r < catalog.rowCount(); ++r) {
            const QString column = catalog.string(r, 0);
            // key columns the statement did not select cannot be compared
            for (const FieldDef &f : held.fields()) {
                if (f.name == column) {
                    keys.append(column);
                    break;
                }
            }
        }
    }
    if (keys.isEmpty())
        for (const FieldDef &f : held.fields())
            keys.append(f.name);
    m_keyColumns = keys;
    m_keysLooked = isOpen();
    return keys;
}

QString Query::insertStatement(qsizetype row, QList<QVariant> *params) const {
    const RowSet &held = rows();
    QStringList columns;
    QStringList placeholders;
    params->clear();
    for (int col = 0; col < held.columnCount(); ++col) {
        if (held.isNull(row, col))
            continue;
        columns.append(columnSql(held.field(col).name));
        params->append(held.value(row, col));
        placeholders.append(QLatin1Char('$') + QString::number(params->size()));
    }
    const QString crlf = QStringLiteral("\r\n");
    if (columns.isEmpty())
        return QStringLiteral("INSERT INTO ") + m_updatingTable + crlf + QStringLiteral("DEFAULT VALUES");
    return QStringLiteral("INSERT INTO ") + m_updatingTable + crlf + QStringLiteral("  (") + columns.join(QStringLiteral(", "))
        + QLatin1Char(')') + crlf + QStringLiteral("VALUES") + crlf + QStringLiteral("  (")
        + placeholders.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString Query::deleteStatement(qsizetype row, QList<QVariant> *params) {
    const QStringList keys = keyColumns();
    const RowSet &held = rows();
    QStringList conditions;
    params->clear();
    for (const QString &key : keys) {
        const int col = held.indexOf(key);
        if (col < 0)
            continue;
        if (held.isNull(row, col)) {
            conditions.append(columnSql(key) + QStringLiteral(" IS NULL"));
        } else {
            params->append(held.value(row, col));
            conditions.append(columnSql(key) + QStringLiteral(" = $") + QString::number(params->size()));
        }
    }
    const QString crlf = QStringLiteral("\r\n");
    return QStringLiteral("DELETE FROM ") + m_updatingTable + crlf + QStringLiteral("WHERE") + crlf + QStringLiteral("  ")
        + conditions.join(QStringLiteral(" AND "));
}

// One row's INSERT or DELETE, in its own transaction, exactly one row affected.
void Query::applyChange(const std::function<QString(QList<QVariant> *)> &statement) {
    if (m_updatingTable.isEmpty() || !m_connection)
        throw AppError(name() + QStringLiteral(": Cannot modify a read-only dataset"));
    QList<QVariant> params;
    const QString sql = statement(&params);
    m_connection->execute(sql, params, 1);
}

void Query::applyInsert(qsizetype row) {
    applyChange([&](QList<QVariant> *params) { return insertStatement(row, params); });
}

void Query::applyDelete(qsizetype row) {
    applyChange([&](QList<QVariant> *params) { return deleteStatement(row, params); });
}

QString Query::rereadAfterUnknownOutcome() {
    try {
        refresh();
        return QStringLiteral(". The list was read again: check whether the change is there");
    } catch (const AppError &) {
        return QStringLiteral(". Search again to see whether the change is there");
    }
}

} // namespace db
