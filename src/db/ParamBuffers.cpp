#include "ParamBuffers.h"

#include "AppError.h"
#include "Platform.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

namespace db {

namespace {

bool isSqlNull(const QVariant &v) { return !v.isValid() || v.isNull(); }

} // namespace

QByteArray ParamBuffers::text(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::QDate: return value.toDate().toString(Qt::ISODate).toUtf8();
    case QMetaType::QDateTime: {
        // The wall-clock time as the server wrote it, from its parts: a local time in a
        // daylight-saving gap (read from a timestamp column) is an invalid QDateTime whose
        // own text is empty.
        const QDateTime dt = value.toDateTime();
        return (dt.date().toString(Qt::ISODate) + QLatin1Char(' ') + dt.time().toString(QStringLiteral("HH:mm:ss.zzz"))).toUtf8();
    }
    case QMetaType::QTime: return value.toTime().toString(QStringLiteral("HH:mm:ss.zzz")).toUtf8();
    case QMetaType::Bool: return value.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float: return QByteArray::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QByteArray: return value.toByteArray();
    default: return value.toString().toUtf8();
    }
}

ParamBuffers::ParamBuffers(const QList<QVariant> &params) {
    m_bytes.reserve(params.size());
    for (const QVariant &p : params)
        m_bytes.append(isSqlNull(p) ? QByteArray() : text(p));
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
