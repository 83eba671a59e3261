/*
 * Works out each colour and font a grid draws with from three sources in turn: the style sheet's
 * own entry for that part, for even and odd rows the sheet's general content entry, and last the
 * widget's palette or font. resolve fills one GridLook from these, with either the sheet or the
 * widget allowed to be null.
 */
#include "GridLook.h"

#include <QPalette>
#include <QWidget>

namespace grid {

namespace {
// The pointer to member picks which optional colour (background or text) is read; the first style
// that sets it wins, else the default.
QColor pick(const GridStyle *primary, const GridStyle *fallback, std::optional<QColor> GridStyle::*member, QColor def) {
    if (primary && (primary->*member))
        return *(primary->*member);
    if (fallback && (fallback->*member))
        return *(fallback->*member);
    return def;
}
} // namespace

GridLook GridLook::resolve(const GridStyleSheet *s, const QWidget *w) {
    // Without a widget the default palette gives the fallbacks.
    const QPalette pal = w ? w->palette() : QPalette();
    auto bg = &GridStyle::background;
    auto fg = &GridStyle::textColor;
    const GridStyle *content = s ? &s->content : nullptr;
    GridLook l;
    l.background = pick(s ? &s->background : nullptr, nullptr, bg, pal.color(QPalette::Base));
    // Even and odd rows fall back to the content style before the palette, so a sheet that sets
    // only content colours still colours both.
    l.evenBackground = pick(s ? &s->contentEven : nullptr, content, bg, pal.color(QPalette::Base));
    l.evenText = pick(s ? &s->contentEven : nullptr, content, fg, pal.color(QPalette::Text));
    l.oddBackground = pick(s ? &s->contentOdd : nullptr, content, bg, pal.color(QPalette::AlternateBase));
    l.oddText = pick(s ? &s->contentOdd : nullptr, content, fg, pal.color(QPalette::Text));
    l.selectionBackground = pick(s ? &s->selection : nullptr, nullptr, bg, pal.color(QPalette::Highlight));
    l.selectionText = pick(s ? &s->selection : nullptr, nullptr, fg, pal.color(QPalette::HighlightedText));
    l.inactiveBackground = pick(s ? &s->inactive : nullptr, nullptr, bg, pal.color(QPalette::Inactive, QPalette::Highlight));
    // Falls back to evenText as resolved above, so this line must stay after evenText.
    l.inactiveText = pick(s ? &s->inactive : nullptr, nullptr, fg, l.evenText);
    l.indicatorBackground = pick(s ? &s->indicator : nullptr, nullptr, bg, pal.color(QPalette::Button));
    l.headerBackground = pick(s ? &s->header : nullptr, nullptr, bg, pal.color(QPalette::Button));
    l.headerText = pick(s ? &s->header : nullptr, nullptr, fg, pal.color(QPalette::ButtonText));
    // The font is not a colour, so it is chosen here by hand with the same order: the sheet's
    // header font, then the widget's.
    l.headerFont = (s && s->header.font) ? *s->header.font : (w ? w->font() : QFont());
    l.groupBackground = pick(s ? &s->group : nullptr, nullptr, bg, pal.color(QPalette::Window));
    l.groupText = pick(s ? &s->group : nullptr, nullptr, fg, pal.color(QPalette::WindowText));
    l.groupByBackground = pick(s ? &s->groupByBox : nullptr, nullptr, bg, pal.color(QPalette::Dark));
    l.groupByText = pick(s ? &s->groupByBox : nullptr, nullptr, fg, pal.color(QPalette::WindowText));
    l.filterBoxBackground = pick(s ? &s->filterBox : nullptr, nullptr, bg, pal.color(QPalette::ToolTipBase));
    l.filterBoxText = pick(s ? &s->filterBox : nullptr, nullptr, fg, pal.color(QPalette::ToolTipText));
    l.gridLine = QColor(0xA4C4EB);
    // Derived from the header background, so darker(140) divides its brightness by 1.4: a value of
    // 210 gives 150.
    l.edge = l.headerBackground.darker(140);
    return l;
}

} // namespace grid
