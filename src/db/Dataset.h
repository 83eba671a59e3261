#pragma once

#include "RowSet.h"

#include <QObject>

#include <vector>

namespace db {

// A named set of rows with a current row and at most one pending new row: what a grid binds
// to. It holds rows in memory only; Query derives from it to fill the rows from a statement
// and to turn posted inserts and deletes into SQL. Row numbers are positions in rows().
class Dataset : public QObject {
    Q_OBJECT
public:
    enum class State { Inactive, Browse, Insert };

    explicit Dataset(QString name, QObject *parent = nullptr);
    ~Dataset() override;

    const QString &name() const { return m_name; }

    bool isOpen() const { return m_state != State::Inactive; }
    State state() const { return m_state; }
    const RowSet &rows() const { return m_rows; }
    qsizetype rowCount() const { return isOpen() ? m_rows.rowCount() : 0; }

    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }

    qsizetype currentRow() const { return m_current; } // -1 when there is none
    void setCurrentRow(qsizetype row);

    // Reads of the current row's columns; a missing column raises "Field '%s' not found",
    // NULL reads as "" / 0 / null.
    QString fieldAsString(QStringView name) const;
    qint64 fieldAsInteger(QStringView name) const;
    QVariant fieldValue(QStringView name) const;
    int fieldIndex(QStringView name) const; // raises when missing

    // Editing. append() adds a pending row at the end and makes it current; post() stores it
    // (Query sends the INSERT) and keeps it in place; cancel() discards it.
    void append();
    void setFieldValue(QStringView name, const QVariant &value);
    void post();
    void cancel();
    // Stores or drops the pending row: stored when any column was given a value.
    void checkBrowseMode();
    // Deletes rows (Query sends a DELETE for each first); a failure leaves that row listed.
    void deleteRow(qsizetype row);
    // Deletes several rows, highest first, one DELETE each. The rows stay as they are while the
    // statements wait, so whatever reads them in the meantime (a paint) sees whole rows; the
    // removals are applied together at the end, also when one fails: that row and the ones
    // not tried yet stay listed.
    void deleteRows(std::vector<qsizetype> rows);

    // Replaces the rows with in-memory ones and opens the set (first row current).
    void openWith(RowSet rows);
    virtual void close();

signals:
    void rowsReset();                    // opened, closed or re-read
    void rowInserted(qsizetype row);
    void rowRemoved(qsizetype row);
    void rowChanged(qsizetype row);
    void currentRowChanged(qsizetype row);
    void stateChanged();

protected:
    // Hooks for Query: write a pending row / delete a stored one. They throw on failure.
    virtual void applyInsert(qsizetype row);
    virtual void applyDelete(qsizetype row);
    // After a change whose outcome is unknown (OutcomeUnknown): reads the rows again so that
    // they show what the server holds, and returns what to add to the message about it.
    virtual QString rereadAfterUnknownOutcome();

    void replaceRows(RowSet rows, qsizetype current);
    RowSet &mutableRows() { return m_rows; }
    void setState(State state);

private:
    QString m_name;
    RowSet m_rows;
    State m_state = State::Inactive;
    qsizetype m_current = -1;
    bool m_readOnly = false;
    bool m_pendingModified = false;
};

} // namespace db
