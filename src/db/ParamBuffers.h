#pragma once

#include <QByteArray>
#include <QList>
#include <QVariant>

#include <vector>

namespace db {

// Keeps a statement's parameter texts alive for the duration of one libpq call, then wipes
// them: they may be a password or its digest. A null QVariant is SQL NULL.
class ParamBuffers {
public:
    explicit ParamBuffers(const QList<QVariant> &params);
    ~ParamBuffers();
    ParamBuffers(const ParamBuffers &) = delete;
    ParamBuffers &operator=(const ParamBuffers &) = delete;

    // A value as text, the way the server receives it (locale-free).
    static QByteArray text(const QVariant &value);

    int count() const { return int(m_values.size()); }
    const char *const *data() const { return m_values.empty() ? nullptr : m_values.data(); }

private:
    QList<QByteArray> m_bytes;
    std::vector<const char *> m_values;
};

} // namespace db
