#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace grid {

// The find bar a grid opens under its rows (Ctrl+F): the text to find, how many cells hold it,
// next and previous, whole cell or part of it, this column or all. It only asks: the grid's
// find job counts and moves the current cell. Enter and Shift+Enter in the box go to the next
// and previous match; Esc closes the bar.
//
// The bar is marked as superseding input: a count running beside the window never swallows a
// key typed into the box, the newer text supersedes that count.
class FindBar : public QWidget {
    Q_OBJECT
public:
    explicit FindBar(QWidget *parent = nullptr);

    QString text() const;
    bool wholeCell() const;
    bool thisColumnOnly() const;
    QLineEdit *textBox() const { return m_text; }

    // Opens with the box focused and its text selected, so typing replaces it.
    void open();
    // The line beside the box: "3 of 500", "No matches", "Counting…".
    void showCount(const QString &text);
    QString countText() const;

signals:
    void queryChanged();
    void moveRequested(bool forward);
    void closeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QLineEdit *m_text;
    QLabel *m_count;
    QToolButton *m_previous;
    QToolButton *m_next;
    QComboBox *m_match;
    QComboBox *m_scope;
    QToolButton *m_close;
};

} // namespace grid
