#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace grid {

struct GridLook;

// The line under the rows that says which filter the shown rows were laid out with, with a
// button that clears it. Hidden while no filter is set.
class FilterBar : public QWidget {
    Q_OBJECT
public:
    explicit FilterBar(QWidget *parent = nullptr);

    void setLook(const GridLook &look);
    // Shows `description`, or hides the bar for an empty one.
    void showDescription(const QString &description);
    QString text() const;

signals:
    void clearRequested();

private:
    QToolButton *m_clear;
    QLabel *m_text;
};

} // namespace grid
