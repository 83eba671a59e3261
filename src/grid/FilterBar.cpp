#include "FilterBar.h"

#include "GridLook.h"

#include "db/Activity.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace grid {

FilterBar::FilterBar(QWidget *parent) : QWidget(parent), m_clear(new QToolButton(this)), m_text(new QLabel(this)) {
    setObjectName(QStringLiteral("filterBar"));
    setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    m_clear->setObjectName(QStringLiteral("filterBarClear"));
    m_clear->setText(QStringLiteral("\u2715"));
    m_clear->setToolTip(QStringLiteral("Clear filter"));
    m_clear->setAutoRaise(true);
    m_clear->setFocusPolicy(Qt::NoFocus);
    m_clear->setProperty(db::Activity::SupersedingInput, true); // as Esc in the filter cells
    m_text->setObjectName(QStringLiteral("filterBarText"));
    m_text->setTextFormat(Qt::PlainText);
    layout->addWidget(m_clear);
    layout->addWidget(m_text, 1);
    hide();
    connect(m_clear, &QToolButton::clicked, this, &FilterBar::clearRequested);
}

void FilterBar::setLook(const GridLook &look) {
    QPalette p = palette();
    p.setColor(QPalette::Window, look.filterBoxBackground);
    p.setColor(QPalette::WindowText, look.filterBoxText);
    setPalette(p);
}

void FilterBar::showDescription(const QString &description) {
    m_text->setText(description);
    setVisible(!description.isEmpty());
}

QString FilterBar::text() const { return m_text->text(); }

} // namespace grid
