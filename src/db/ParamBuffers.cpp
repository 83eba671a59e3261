#include "ParamBuffers.h"

#include "AppError.h"
#include "Connection.h"
#include "Platform.h"

namespace db {

namespace {

bool isSqlNull(const QVariant &v) { return !v.isValid() || v.isNull(); }

} // namespace

ParamBuffers::ParamBuffers(const QList<QVariant> &params) {
    m_bytes.reserve(params.size());
    for (const QVariant &p : params)
        m_bytes.append(isSqlNull(p) ? QByteArray() : Connection::paramText(p));
    for (qsizetype i = 0; i < params.size(); ++i) {
        // Texts travel as C strings: a NUL would silently cut the value there, and no
        // PostgreSQL text can hold one anyway.
        if (m_bytes[i].contains('\0'))
            throw AppError(QStringLiteral("Parameter $%1 contains the character U+0000, which a database text cannot hold")
                               .arg(i + 1));
        m_values.push_back(isSqlNull(params[i]) ? nullptr : m_bytes[i].constData());
    }
}

ParamBuffers::~ParamBuffers() {
    for (QByteArray &b : m_bytes) {
        if (b.isDetached()) // a shared buffer is the caller's, not a copy made here
            platform::wipe(b.data(), size_t(b.size()));
    }
}

} // namespace db
