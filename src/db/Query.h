#pragma once

#include "Connection.h"
#include "Dataset.h"

#include <QHash>
#include <QStringList>

#include <functional>

namespace db {

// A named statement on one connection, with named parameters (":pName") and declared
// columns. Opening runs the statement, checks the result against the declared columns
// ("Field '%s' not found", "Type mismatch for field ...", after the query's name and ": ")
// and keeps the rows, also after a disconnected-mode connection has closed.
//
// A query with an updating table turns posted rows into INSERT and deleted rows into DELETE
// statements (each in its own committed transaction, exactly one row affected).
class Query : public Dataset {
    Q_OBJECT
public:
    Query(QString name, Connection *connection, QObject *parent = nullptr);
    ~Query() override;

    Connection *connection() const { return m_connection; }

    // The statement as lines; sent joined by "\n". Changing the statement closes the query;
    // parameter values set by name are kept.
    void setSql(const QStringList &lines);
    QString sqlText() const;

    // Parameters by name, letter case ignored; a name unknown to the statement raises
    // "Parameter '%s' not found".
    void setParam(const QString &name, const QVariant &value);
    QVariant param(const QString &name) const;
    // The statement with ":name" replaced by "$n", and the names in number order.
    const QString &preparedText() const;
    const QStringList &paramNames() const;

    void declareFields(const FieldDefs &fields);
    const FieldDefs &declaredFields() const { return m_declared; }

    void open();
    void close() override;
    // Stores or drops a pending row, runs the statement again and re-reads every row; the row
    // that was current stays current (found by key, else by all values), else the first.
    void refresh();
    void refreshOrOpen();

    // For generated INSERT / DELETE statements.
    void setUpdatingTable(const QString &table);
    const QString &updatingTable() const { return m_updatingTable; }
    // The key columns a DELETE compares: a selected "oid" column; else the selected columns of
    // the table's first unique index (primary key first), looked up once after open; when none
    // remains, every selected column.
    QStringList keyColumns();

    // The generated statements (lines joined by CR LF) and their parameters, for a held row.
    QString insertStatement(qsizetype row, QList<QVariant> *params) const;
    QString deleteStatement(qsizetype row, QList<QVariant> *params);

protected:
    void applyInsert(qsizetype row) override;
    void applyDelete(qsizetype row) override;
    QString rereadAfterUnknownOutcome() override;

private:
    void applyChange(const std::function<QString(QList<QVariant> *)> &statement);
    void prepare() const;
    void checkFields(FieldDefs &resultFields) const;
    RowSet runStatement();

    Connection *m_connection;
    QStringList m_lines;
    FieldDefs m_declared;
    QString m_updatingTable;
    QHash<QString, QVariant> m_params; // by lower-cased name
    mutable bool m_prepared = false;
    mutable QString m_preparedText;
    mutable QStringList m_paramNames;
    bool m_keysLooked = false;
    QStringList m_keyColumns;
};

// Splits ":name" parameters out of a statement: returns the text with "$n" in their place and
// the names in order of first appearance (one number per name, letter case ignored). String
// literals, quoted identifiers, "::" casts, comments and dollar-quoted bodies are skipped.
struct ParsedStatement {
    QString text;
    QStringList names;
};
ParsedStatement parseParameters(const QString &sql);

} // namespace db
