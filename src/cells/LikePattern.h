#pragma once

#include <QString>
#include <QStringView>

#include <vector>

namespace cells {

// A LIKE pattern: "%" any run of characters, "_" exactly one UTF-16 unit, everything else
// itself with letter case ignored. The whole value must match. There is no escape character.
class LikePattern {
public:
    LikePattern() = default;
    explicit LikePattern(const QString &pattern);
    bool matches(QStringView text) const;
    static bool isPattern(QStringView text) { return text.contains(u'%') || text.contains(u'_'); }

private:
    struct Part {
        QString text;
        bool hasAny = false; // holds "_"
    };
    bool matchAt(const Part &part, QStringView text, qsizetype at) const;
    qsizetype find(const Part &part, QStringView text, qsizetype from, qsizetype limit) const;

    std::vector<Part> m_parts; // the runs between "%"
    bool m_hasPercent = false;
};

} // namespace cells
