#include "Dataset.h"

#include "AppError.h"

#include <algorithm>

namespace db {

Dataset::Dataset(QString name, QObject *parent) : QObject(parent), m_name(std::move(name)) {
    setObjectName(m_name);
}

Dataset::~Dataset() = default;

void Dataset::setCurrentRow(qsizetype row) {
    if (row < -1 || row >= rowCount())
        row = rowCount() > 0 ? 0 : -1;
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
    checkBrowseMode();
    const qsizetype row = m_rows.appendNullRow();
    m_pendingModified = false;
    setState(State::Insert);
    emit rowInserted(row);
    m_current = -2; // force the signal
    setCurrentRow(row);
}

void Dataset::setFieldValue(QStringView name, const QVariant &value) {
    if (m_state != State::Insert)
        throw AppError(m_name + QStringLiteral(": Dataset not in edit or insert mode"));
    const int col = fieldIndex(name);
    m_rows.setValue(m_current, col, value);
    m_pendingModified = true;
    emit rowChanged(m_current);
}

void Dataset::post() {
    if (m_state != State::Insert)
        return;
    const qsizetype row = m_current;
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
    }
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

void Dataset::deleteRow(qsizetype row) {
    if (!isOpen() || row < 0 || row >= m_rows.rowCount())
        return;
    if (m_readOnly)
        throw AppError(m_name + QStringLiteral(": Cannot modify a read-only dataset"));
    if (m_state == State::Insert && row == m_current) {
        cancel();
        return;
    }
    checkBrowseMode();
    try {
        applyDelete(row); // throws: the row stays
    } catch (const OutcomeUnknown &e) {
        throw OutcomeUnknown(e.message() + rereadAfterUnknownOutcome());
    }
    m_rows.removeRow(row);
    emit rowRemoved(row);
    const qsizetype next = row < m_rows.rowCount() ? row : m_rows.rowCount() - 1;
    m_current = -2;
    setCurrentRow(next);
}

void Dataset::openWith(RowSet rows) { replaceRows(std::move(rows), 0); }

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

void Dataset::applyInsert(qsizetype) {}
void Dataset::applyDelete(qsizetype) {}
QString Dataset::rereadAfterUnknownOutcome() { return QString(); }

void Dataset::replaceRows(RowSet rows, qsizetype current) {
    std::swap(m_rows, rows);
    RowSet::releaseInBackground(std::move(rows));
    m_pendingModified = false;
    setState(State::Browse);
    m_current = m_rows.rowCount() == 0 ? -1 : std::clamp<qsizetype>(current, 0, m_rows.rowCount() - 1);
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
