#include "GridStyleSheet.h"

namespace grid {

namespace {
GridStyle style(std::optional<QColor> background, std::optional<QColor> text = {}, std::optional<QFont> font = {}) {
    return GridStyle{background, text, font};
}
} // namespace

QFont sansSerifFont(int pointSize, bool bold) {
    // The named family is rarely installed outside Windows; the list lets the font matcher fall
    // back to a close sans serif instead of whatever the platform default is.
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    font.setPointSize(pointSize);
    font.setBold(bold);
    return font;
}

GridStyleSheet devExpressStyleSheet() {
    const QFont plain = sansSerifFont(8, false);
    const QFont bold = sansSerifFont(8, true);
    const QColor black(QRgb(0x000000)), white(QRgb(0xFFFFFF)), navy(QRgb(0x000080));
    GridStyleSheet s;
    s.caption = QStringLiteral("DevExpress");
    s.background = style(QColor(0xFFFBF0));
    s.content = style(QColor(0xD9EAF7), black, plain);
    s.contentEven = style(QColor(0xD9EAF7), black);
    s.contentOdd = style(QColor(0xEAF3FB), black);
    s.filterBox = style(QColor(0xFFFFE1), black);
    s.incSearch = style(QColor(0xFED547), black);
    s.footer = style(QColor(0xFFFFE1), navy, bold);
    s.group = style(QColor(0xF1EFE2));
    s.groupByBox = style(QColor(0xFED547), black);
    s.header = style(QColor(0x316AC5), white, bold);
    s.inactive = style(QColor(0xA4C4EB));
    s.indicator = style(QColor(0xA4C4EB));
    s.preview = style(QColor(0xFFFFE1), navy, bold);
    s.selection = style(QColor(0x316AC5), white);
    return s;
}

} // namespace grid
