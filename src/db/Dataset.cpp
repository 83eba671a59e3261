/*
 * Keeps a named, in-memory row set with a current row and at most one pending new row, and emits a
 * signal for each change so a bound view can follow. append() opens the pending row,
 * setFieldValue() fills it, and post() or cancel() ends it. checkBrowseMode() picks between those
 * two before a new append or a delete goes ahead. The virtual hooks applyInsert, applyDelete and
 * rereadAfterUnknownOutcome do nothing here, so posts and deletes change only memory unless a
 * subclass overrides them. replaceRows() opens the set and close() empties it.
 */
#include "Dataset.h"

#include "AppError.h"
#include "ResultBudget.h"

#include <algorithm>

namespace db {

Dataset::Dataset(QString name, QObject *parent) : QObject(parent), m_name(std::move(name)) {
    setObjectName(m_name);
    // Registered for the object's whole life; the destructor unregisters the same address.
    registerHeldRows(&m_rows);
}

Dataset::~Dataset() { unregisterHeldRows(&m_rows); }

void Dataset::setCurrentRow(qsizetype row) {
    // An out-of-range row falls back to the first row, or to -1 when there are no rows: with 3
    // rows, 7 becomes 0. A row of -1 is kept as it is.
    if (row < -1 || row >= rowCount())
        row = rowCount() > 0 ? 0 : -1;
    // No signal when nothing changes, which is why append(), cancel() and deleteRows() set
    // m_current to -2 first.
    if (row == m_current)
        return;
    m_current = row;
    emit currentRowChanged(row);
}

int Dataset::fieldIndex(QStringView name) const {
    const int col = m_rows.indexOf(name);
    if (col < 0)
        throw AppError(m_name + QStringLiteral(": ") + QStringLiteral("Field '%1' not found").arg(name.toString()));
    return col;
}

QString Dataset::fieldAsString(QStringView name) const {
    const int col = fieldIndex(name);
    // With no current row, reads give an empty value without touching the rows, but a missing
    // column still throws.
    return m_current >= 0 ? m_rows.asString(m_current, col) : QString();
}

qint64 Dataset::fieldAsInteger(QStringView name) const {
    const int col = fieldIndex(name);
    return m_current >= 0 ? m_rows.asInteger(m_current, col) : 0;
}

QVariant Dataset::fieldValue(QStringView name) const {
    const int col = fieldIndex(name);
    return m_current >= 0 ? m_rows.value(m_current, col) : QVariant();
}

void Dataset::append() {
    if (!isOpen())
        throw AppError(m_name + QStringLiteral(": Cannot perform this operation on a closed dataset"));
    if (m_readOnly)
        throw AppError(m_name + QStringLiteral(": Cannot modify a read-only dataset"));
    // Posts or drops any earlier pending row first, so at most one pending row exists and it is
    // always the last one.
    checkBrowseMode();
    const qsizetype row = m_rows.appendNullRow();
    m_pendingModified = false;
    setState(State::Insert);
    emit rowInserted(row);
    // No row has the number -2, so setCurrentRow() always emits here, even if the new row number
    // matches the old current row.
    m_current = -2; // force the signal
    setCurrentRow(row);
}

void Dataset::setFieldValue(QStringView name, const QVariant &value) {
    if (m_state != State::Insert)
        throw AppError(m_name + QStringLiteral(": Dataset not in edit or insert mode"));
    const int col = fieldIndex(name);
    // Writes into whatever row is current.
    m_rows.setValue(m_current, col, value);
    // Marks the row, so checkBrowseMode() posts it instead of dropping it.
    m_pendingModified = true;
    emit rowChanged(m_current);
}

void Dataset::post() {
    if (m_state != State::Insert)
        return;
    const qsizetype row = m_current;
    // A required column left null throws before applyInsert(); the state stays Insert so the value
    // can still be filled in.
    for (int col = 0; col < m_rows.columnCount(); ++col) {
        const FieldDef &f = m_rows.field(col);
        if (f.required && m_rows.isNull(row, col))
            throw AppError(QStringLiteral("Field '%1' must have a value").arg(f.name));
    }
    try {
        applyInsert(row); // throws: the row stays pending
    } catch (const OutcomeUnknown &e) {
        // Kept pending, a retry could insert the row a second time.
        cancel();
        throw OutcomeUnknown(e.message() + rereadAfterUnknownOutcome());
    } catch (const AppError &e) {
        // Stopped by the user before COMMIT: the server dropped the change, and a row kept
        // pending would be sent again by the next search or arrow click without a word.
        if (e.isSilent())
            cancel();
        throw;
    }
    // On success the row stays where it is and becomes an ordinary stored row.
    m_pendingModified = false;
    setState(State::Browse);
}

void Dataset::cancel() {
    if (m_state != State::Insert)
        return;
    const qsizetype row = m_current;
    m_rows.removeRow(row);
    m_pendingModified = false;
    setState(State::Browse);
    emit rowRemoved(row);
    m_current = -2;
    // A pending row at 5 leaves row 4 current; at 0 it asks for row 0, which setCurrentRow() turns
    // into -1 if the set is now empty.
    setCurrentRow(row > 0 ? row - 1 : 0);
}

void Dataset::checkBrowseMode() {
    if (m_state != State::Insert)
        return;
    if (m_pendingModified)
        post();
    else
        cancel();
}

void Dataset::deleteRow(qsizetype row) { deleteRows({row}); }

void Dataset::deleteRows(std::vector<qsizetype> rows) {
    if (!isOpen())
        return;
    // Out-of-range rows go first, so a list of only such rows returns before the read-only check.
    std::erase_if(rows, [&](qsizetype r) { return r < 0 || r >= m_rows.rowCount(); });
    if (rows.empty())
        return;
    if (m_readOnly)
        throw AppError(m_name + QStringLiteral(": Cannot modify a read-only dataset"));
    std::sort(rows.begin(), rows.end(), std::greater<>());
    // Highest first, without repeats: {2, 5, 2} becomes {5, 2}, and removing 5 first leaves row
    // 2's number unchanged.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (m_state == State::Insert && rows.front() == m_current) {
        // The pending row is the last one: dropping it moves no other row.
        cancel();
        rows.erase(rows.begin());
        if (rows.empty())
            return;
    }
    // A pending row that was not in the list is posted or dropped before any delete starts.
    checkBrowseMode();

    std::vector<qsizetype> deleted;
    deleted.reserve(rows.size());
    auto removeDeleted = [&] {
        for (qsizetype r : deleted) { // highest first: the rows still to go keep their numbers
            m_rows.removeRow(r);
            emit rowRemoved(r);
        }
        if (deleted.empty())
            return;
        // The list is sorted highest first, so the last entry is the lowest. Deleting {5, 2} from
        // 8 rows leaves 6 rows with row 2 current; deleting {7, 6} leaves row 5 current.
        const qsizetype lowest = deleted.back();
        m_current = -2;
        setCurrentRow(lowest < m_rows.rowCount() ? lowest : m_rows.rowCount() - 1);
    };
    try {
        for (qsizetype r : rows) {
            applyDelete(r); // throws: this row and the rest stay
            deleted.push_back(r);
        }
    } catch (const OutcomeUnknown &e) {
        // Read again, the rows show what the server holds, the earlier deletes included.
        throw OutcomeUnknown(e.message() + rereadAfterUnknownOutcome());
    } catch (...) {
        // Removes the rows whose deletes succeeded before rethrowing, so the list matches what was
        // done.
        removeDeleted();
        throw;
    }
    removeDeleted();
}

void Dataset::openWith(RowSet rows) { replaceRows(std::move(rows), 0); }

// Calls to an already closed set do nothing and emit nothing.
void Dataset::close() {
    if (m_state == State::Inactive)
        return;
    m_rows.clear();
    m_pendingModified = false;
    m_current = -1;
    setState(State::Inactive);
    emit rowsReset();
    emit currentRowChanged(-1);
}

// The base hooks succeed at once, so inserts and deletes take effect only in memory.
void Dataset::applyInsert(qsizetype) {}
void Dataset::applyDelete(qsizetype) {}
QString Dataset::rereadAfterUnknownOutcome() { return QString(); }

void Dataset::replaceRows(RowSet rows, qsizetype current) {
    std::swap(m_rows, rows);
    // The old rows go to releaseInBackground() instead of being freed here.
    RowSet::releaseInBackground(std::move(rows));
    m_pendingModified = false;
    setState(State::Browse);
    // The current row is clamped into range: 10 with 4 rows becomes 3, and an empty set gives -1.
    m_current = m_rows.rowCount() == 0 ? -1 : std::clamp<qsizetype>(current, 0, m_rows.rowCount() - 1);
    // Both signals fire even if the current row number is unchanged; rowsReset comes first so
    // listeners read the new rows.
    emit rowsReset();
    emit currentRowChanged(m_current);
}

void Dataset::setState(State state) {
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}

} // namespace db
