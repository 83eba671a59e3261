#include "FindBar.h"

#include "db/Activity.h"

#include <QAccessible>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace grid {

FindBar::FindBar(QWidget *parent)
    : QWidget(parent), m_text(new QLineEdit(this)), m_count(new QLabel(this)), m_previous(new QToolButton(this)),
      m_next(new QToolButton(this)), m_match(new QComboBox(this)), m_scope(new QComboBox(this)),
      m_close(new QToolButton(this)) {
    setObjectName(QStringLiteral("findBar"));
    setProperty(db::Activity::SupersedingInput, true); // a newer text supersedes a running count
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    auto *label = new QLabel(QStringLiteral("&Find:"), this);
    label->setBuddy(m_text);
    m_text->setObjectName(QStringLiteral("findText"));
    m_text->setAccessibleName(QStringLiteral("Find"));
    m_text->setClearButtonEnabled(true);
    m_text->installEventFilter(this);
    m_count->setObjectName(QStringLiteral("findCount"));
    m_count->setAccessibleDescription(QStringLiteral("Matches")); // its name is the count itself
    m_count->setTextFormat(Qt::PlainText);
    m_count->setMinimumWidth(m_count->fontMetrics().horizontalAdvance(QStringLiteral("9,999,999 of 9,999,999")));
    m_previous->setObjectName(QStringLiteral("findPrevious"));
    m_previous->setText(QStringLiteral("\u25B2"));
    m_previous->setToolTip(QStringLiteral("Previous (Shift+F3)"));
    m_previous->setAccessibleName(QStringLiteral("Previous match"));
    m_next->setObjectName(QStringLiteral("findNext"));
    m_next->setText(QStringLiteral("\u25BC"));
    m_next->setToolTip(QStringLiteral("Next (F3)"));
    m_next->setAccessibleName(QStringLiteral("Next match"));
    m_match->setObjectName(QStringLiteral("findMatch"));
    m_match->setAccessibleName(QStringLiteral("Match"));
    m_match->addItems({QStringLiteral("Part of cell"), QStringLiteral("Whole cell")});
    m_scope->setObjectName(QStringLiteral("findScope"));
    m_scope->setAccessibleName(QStringLiteral("Columns"));
    m_scope->addItems({QStringLiteral("All columns"), QStringLiteral("This column")});
    m_close->setObjectName(QStringLiteral("findClose"));
    m_close->setText(QStringLiteral("\u2715"));
    m_close->setToolTip(QStringLiteral("Close (Esc)"));
    m_close->setAccessibleName(QStringLiteral("Close find"));
    for (QToolButton *b : {m_previous, m_next, m_close}) {
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
    }
    layout->addWidget(label);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_previous);
    layout->addWidget(m_next);
    layout->addWidget(m_count);
    layout->addWidget(m_match);
    layout->addWidget(m_scope);
    layout->addWidget(m_close);
    hide();
    connect(m_text, &QLineEdit::textChanged, this, &FindBar::queryChanged);
    connect(m_match, &QComboBox::currentIndexChanged, this, &FindBar::queryChanged);
    connect(m_scope, &QComboBox::currentIndexChanged, this, &FindBar::queryChanged);
    connect(m_previous, &QToolButton::clicked, this, [this] { emit moveRequested(false); });
    connect(m_next, &QToolButton::clicked, this, [this] { emit moveRequested(true); });
    connect(m_close, &QToolButton::clicked, this, &FindBar::closeRequested);
}

QString FindBar::text() const { return m_text->text(); }
bool FindBar::wholeCell() const { return m_match->currentIndex() == 1; }
bool FindBar::thisColumnOnly() const { return m_scope->currentIndex() == 1; }

void FindBar::open() {
    show();
    m_text->setFocus(Qt::ShortcutFocusReason);
    m_text->selectAll();
}

void FindBar::showCount(const QString &text) {
    if (m_count->text() == text)
        return;
    m_count->setText(text);
    // A screen reader reads the new count out as the box's neighbour changes.
    QAccessibleEvent event(m_count, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

QString FindBar::countText() const { return m_count->text(); }

bool FindBar::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_text && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            emit moveRequested(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FindBar::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        emit closeRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace grid
