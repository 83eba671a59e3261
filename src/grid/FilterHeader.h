#pragma once

#include "GridLook.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QList>
#include <QPoint>

namespace grid {

class GridModel;

// A filter cell: Esc empties it.
class FilterEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit FilterEdit(QString fieldName, QWidget *parent);
    const QString &fieldName() const { return m_fieldName; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_fieldName;
};

// Column headers with the filter row under them.
//
// The filter cells are children of the header placed in a strip that a bottom viewport margin
// keeps free, so they do not scroll with the sections' viewport; they are moved to their
// section's viewport position (by logical index) whenever sections resize or move, the
// geometry changes or the grid scrolls sideways. Filters are keyed by field name, so moving
// columns never moves a filter to another column. While every cell is empty and none has the
// focus, the strip shows "Click here to define a filter".
//
// A header dragged up out of the header (onto the group-by bar) starts a drag carrying its
// field name; everything else is QHeaderView's own column moving.
class FilterHeader : public QHeaderView {
    Q_OBJECT
public:
    static constexpr const char *fieldMimeType = "application/x-qel-grid-field";

    explicit FilterHeader(QWidget *parent = nullptr);
    ~FilterHeader() override;

    void setGridModel(GridModel *model); // also the header's model
    void setLook(const GridLook *look) { m_look = look; rebuildEditors(); update(); }
    void rebuildEditors();
    QLineEdit *editor(const QString &fieldName) const;
    QList<FilterEdit *> editors() const { return m_editors; }
    void setFilterText(const QString &fieldName, const QString &text); // without re-emitting
    void clearAll();
    void focusEditor(int logicalIndex);
    int sectionHeight() const;  // the caption part
    int filterHeight() const;
    void adjustPositions();

    QSize sizeHint() const override;

signals:
    void filterEdited(const QString &fieldName, const QString &text);

protected:
    void updateGeometries() override;
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QMetaObject::Connection m_focusConnection;
    void updateHint();

    GridModel *m_model = nullptr;
    const GridLook *m_look = nullptr;
    QList<FilterEdit *> m_editors; // by logical index
    QWidget *m_hint = nullptr;
    int m_pressed = -1;
    QPoint m_pressPos;
    bool m_settingText = false;
};

} // namespace grid
