#include "FilterHeader.h"

#include "GridModel.h"

#include "db/Activity.h"

#include <QApplication>
#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTableView>

namespace grid {

FilterEdit::FilterEdit(QString fieldName, QWidget *parent) : QLineEdit(parent), m_fieldName(std::move(fieldName)) {
    setObjectName(QStringLiteral("filter_") + m_fieldName);
    setFrame(false);
}

void FilterEdit::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        clear();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

namespace {

// The text shown in the filter strip while no filter is typed; a click opens the cell under it.
class FilterHint : public QWidget {
public:
    FilterHint(FilterHeader *header) : QWidget(header), m_header(header) {
        setObjectName(QStringLiteral("filterHint"));
        setCursor(Qt::IBeamCursor);
    }
    const GridLook *look = nullptr;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), look ? look->filterBoxBackground : palette().color(QPalette::Base));
        p.setPen(look ? look->filterBoxText.lighter(250) : palette().color(QPalette::PlaceholderText));
        if (look && look->filterBoxText.lightness() < 40)
            p.setPen(QColor(0x808080));
        p.drawText(rect().adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Click here to define a filter"));
        p.setPen(look ? look->gridLine : palette().color(QPalette::Mid));
        p.drawLine(0, height() - 1, width(), height() - 1);
    }
    void mousePressEvent(QMouseEvent *e) override {
        const int logical = m_header->logicalIndexAt(e->position().toPoint().x());
        m_header->focusEditor(logical);
    }

private:
    FilterHeader *m_header;
};

} // namespace

FilterHeader::~FilterHeader() {
    // The editors take their focus with them as they go, which would call updateHint() on a
    // header whose members are already gone.
    disconnect(m_focusConnection);
}

FilterHeader::FilterHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsMovable(true);
    setSectionsClickable(false);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setMinimumSectionSize(12);
    m_hint = new FilterHint(this);
    // Typing into a filter cell (and the header's menu) goes on while the grid lays out the
    // previous text: the newest text supersedes it.
    setProperty(db::Activity::SupersedingInput, true);
    connect(this, &QHeaderView::sectionResized, this, &FilterHeader::adjustPositions);
    connect(this, &QHeaderView::sectionMoved, this, &FilterHeader::adjustPositions);
    connect(this, &QHeaderView::geometriesChanged, this, &FilterHeader::adjustPositions);
    m_focusConnection = connect(qApp, &QApplication::focusChanged, this, [this] { updateHint(); });
    if (auto *table = qobject_cast<QTableView *>(parent))
        connect(table->horizontalScrollBar(), &QScrollBar::valueChanged, this, &FilterHeader::adjustPositions);
}

void FilterHeader::setGridModel(GridModel *model) {
    m_model = model;
    rebuildEditors();
}

int FilterHeader::sectionHeight() const {
    const QFontMetrics fm(m_look ? m_look->headerFont : font());
    return fm.height() + 8;
}

int FilterHeader::filterHeight() const { return QFontMetrics(font()).height() + 6; }

QSize FilterHeader::sizeHint() const {
    QSize s = QHeaderView::sizeHint();
    s.setHeight(sectionHeight() + filterHeight());
    return s;
}

void FilterHeader::rebuildEditors() {
    qDeleteAll(m_editors);
    m_editors.clear();
    if (!m_model)
        return;
    for (int i = 0; i < m_model->columns().size(); ++i) {
        const QString field = m_model->columns()[i].fieldName;
        auto *e = new FilterEdit(field, this);
        e->setText(m_model->filterText(field));
        // A screen reader names the cell being typed into and reads its text as its value.
        e->setAccessibleName(QStringLiteral("Filter ") + m_model->columnCaption(i));
        e->setAccessibleDescription(QStringLiteral("Shows only the rows whose %1 matches; % and _ match any text")
                                        .arg(m_model->columnCaption(i)));
        QPalette pal = e->palette();
        if (m_look) {
            pal.setColor(QPalette::Base, m_look->filterBoxBackground);
            pal.setColor(QPalette::Text, m_look->filterBoxText);
        }
        e->setPalette(pal);
        e->installEventFilter(this);
        connect(e, &QLineEdit::textChanged, this, [this, e](const QString &text) {
            if (!m_settingText)
                emit filterEdited(e->fieldName(), text);
            updateHint();
        });
        m_editors.push_back(e);
    }
    static_cast<FilterHint *>(m_hint)->look = m_look;
    adjustPositions();
    updateHint();
}

QLineEdit *FilterHeader::editor(const QString &fieldName) const {
    for (FilterEdit *e : m_editors)
        if (e->fieldName().compare(fieldName, Qt::CaseInsensitive) == 0)
            return e;
    return nullptr;
}

void FilterHeader::setFilterText(const QString &fieldName, const QString &text) {
    if (QLineEdit *e = editor(fieldName)) {
        const QScopedValueRollback setting(m_settingText, true);
        e->setText(text);
    }
    updateHint();
}

void FilterHeader::clearAll() {
    {
        const QScopedValueRollback setting(m_settingText, true);
        for (FilterEdit *e : m_editors)
            e->clear();
    }
    updateHint();
}

void FilterHeader::focusEditor(int logicalIndex) {
    if (logicalIndex < 0 || logicalIndex >= m_editors.size() || isSectionHidden(logicalIndex)) {
        logicalIndex = -1;
        for (int v = 0; v < count() && logicalIndex < 0; ++v)
            if (!isSectionHidden(this->logicalIndex(v)))
                logicalIndex = this->logicalIndex(v);
    }
    if (logicalIndex < 0 || logicalIndex >= m_editors.size())
        return;
    m_hint->hide();
    m_editors[logicalIndex]->setFocus(Qt::OtherFocusReason);
}

void FilterHeader::updateHint() {
    bool empty = true, focused = false;
    for (FilterEdit *e : m_editors) {
        empty = empty && e->text().isEmpty();
        focused = focused || e->hasFocus();
    }
    const bool show = empty && !focused;
    if (show != m_hint->isVisible() || show) {
        m_hint->setGeometry(0, sectionHeight(), width(), filterHeight());
        m_hint->setVisible(show);
        if (show)
            m_hint->raise();
    }
}

void FilterHeader::updateGeometries() {
    setViewportMargins(0, 0, 0, filterHeight());
    QHeaderView::updateGeometries();
    adjustPositions();
}

void FilterHeader::resizeEvent(QResizeEvent *event) {
    QHeaderView::resizeEvent(event);
    adjustPositions();
}

void FilterHeader::adjustPositions() {
    const int y = sectionHeight();
    const int h = filterHeight();
    const int x0 = viewport()->x();
    for (int i = 0; i < m_editors.size(); ++i) {
        FilterEdit *e = m_editors[i];
        if (i >= count() || isSectionHidden(i) || sectionSize(i) == 0) {
            e->hide();
            continue;
        }
        e->setGeometry(x0 + sectionViewportPosition(i), y, sectionSize(i) - 1, h - 1);
        e->show();
    }
    m_hint->setGeometry(0, y, width(), h);
    if (m_hint->isVisible())
        m_hint->raise();
}

void FilterHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const {
    if (!rect.isValid())
        return;
    painter->save();
    const QColor bg = m_look ? m_look->headerBackground : palette().color(QPalette::Button);
    const QColor fg = m_look ? m_look->headerText : palette().color(QPalette::ButtonText);
    painter->fillRect(rect, bg);
    painter->setPen(bg.lighter(130));
    painter->drawLine(rect.topLeft(), rect.bottomLeft());
    painter->setPen(m_look ? m_look->edge : bg.darker(140));
    painter->drawLine(rect.topRight(), rect.bottomRight());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->setPen(fg);
    painter->setFont(m_look ? m_look->headerFont : font());
    const QString text = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
    const QRect textRect = rect.adjusted(4, 0, -4, 0);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
    painter->restore();
}

void FilterHeader::mousePressEvent(QMouseEvent *event) {
    m_pressed = event->button() == Qt::LeftButton ? logicalIndexAt(event->position().toPoint()) : -1;
    m_pressPos = event->position().toPoint();
    QHeaderView::mousePressEvent(event);
}

void FilterHeader::mouseMoveEvent(QMouseEvent *event) {
    const QPoint pos = event->position().toPoint();
    if (m_pressed >= 0 && (event->buttons() & Qt::LeftButton) && pos.y() < -QApplication::startDragDistance() && m_model
        && m_pressed < m_model->columns().size()) {
        const int logical = m_pressed;
        m_pressed = -1;
        // End the header's own column move before the drag takes the mouse.
        QMouseEvent release(QEvent::MouseButtonRelease, m_pressPos, mapToGlobal(m_pressPos), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QHeaderView::mouseReleaseEvent(&release);
        auto *mime = new QMimeData;
        mime->setData(QString::fromLatin1(fieldMimeType), m_model->columns()[logical].fieldName.toUtf8());
        auto *drag = new QDrag(this);
        drag->setMimeData(mime);
        QPixmap pm(sectionSize(logical), sectionHeight());
        {
            QPainter p(&pm);
            paintSection(&p, pm.rect(), logical);
        }
        drag->setPixmap(pm);
        drag->setHotSpot(QPoint(pm.width() / 2, pm.height() / 2));
        drag->exec(Qt::MoveAction);
        return;
    }
    QHeaderView::mouseMoveEvent(event);
}

void FilterHeader::mouseReleaseEvent(QMouseEvent *event) {
    m_pressed = -1;
    QHeaderView::mouseReleaseEvent(event);
}

bool FilterHeader::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        updateHint();
    return QHeaderView::eventFilter(watched, event);
}

} // namespace grid
