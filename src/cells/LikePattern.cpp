/*
 * Matches a value against a LIKE pattern by cutting the pattern at each "%" into runs. Without "%"
 * the single run must cover the whole value. Otherwise the first run must sit at its start and the
 * last at its end. Each run between them is found at its leftmost place after the previous one,
 * which leaves the most room for those that follow.
 */
#include "LikePattern.h"

#include <QStringList>

namespace cells {

namespace {

// ASCII letters are lowered directly, and any other unit is case folded on its own.
inline char16_t fold(char16_t c) {
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    return QChar(c).toCaseFolded().unicode();
}

} // namespace

LikePattern::LikePattern(const QString &pattern) {
    m_hasPercent = pattern.contains(u'%');
    // Splitting keeps empty runs: "%" gives two empty parts, so every value matches, and "" gives
    // one empty part, which matches only an empty value.
    for (const QString &run : pattern.split(u'%')) {
        Part p;
        p.text = run;
        p.hasAny = run.contains(u'_');
        m_parts.push_back(std::move(p));
    }
}

bool LikePattern::matchAt(const Part &part, QStringView text, qsizetype at) const {
    const qsizetype n = part.text.size();
    if (at < 0 || at + n > text.size())
        return false;
    const QChar *p = part.text.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t pc = p[i].unicode();
        if (pc == u'_')
            continue;
        if (fold(pc) != fold(text[at + i].unicode()))
            return false;
    }
    return true;
}

// Leftmost occurrence of `part` starting in [from, limit - size]; -1 when there is none.
qsizetype LikePattern::find(const Part &part, QStringView text, qsizetype from, qsizetype limit) const {
    const qsizetype n = part.text.size();
    if (n == 0)
        return from;
    if (!part.hasAny) {
        // Without "_" the run is a plain search, cut at `limit` so that no occurrence reaches into
        // the last run.
        const qsizetype at = text.left(limit).indexOf(part.text, from, Qt::CaseInsensitive);
        return at;
    }
    for (qsizetype at = from; at + n <= limit; ++at)
        if (matchAt(part, text, at))
            return at;
    return -1;
}

bool LikePattern::matches(QStringView text) const {
    if (!m_hasPercent) {
        const Part &only = m_parts.front();
        return only.text.size() == text.size() && matchAt(only, text, 0);
    }
    const Part &first = m_parts.front();
    const Part &last = m_parts.back();
    // This is checked first so that the first and last runs cannot overlap: "a%a" against "a"
    // fails here.
    if (first.text.size() + last.text.size() > text.size())
        return false;
    if (!matchAt(first, text, 0))
        return false;
    const qsizetype limit = text.size() - last.text.size();
    if (!matchAt(last, text, limit))
        return false;
    qsizetype pos = first.text.size();
    for (size_t i = 1; i + 1 < m_parts.size(); ++i) {
        const Part &mid = m_parts[i];
        const qsizetype at = find(mid, text, pos, limit);
        if (at < 0)
            return false;
        pos = at + mid.text.size();
    }
    return true;
}

} // namespace cells
