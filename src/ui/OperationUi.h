#pragma once

#include <QMetaObject>
#include <QString>

class QPushButton;
class QWidget;

namespace grid { class DataGrid; }

namespace ui {

// What the windows show and refuse while an operation waits (for the server, or for a file
// being written; see db::Activity). Once installed, for the program's lifetime: keyboard,
// composed (input-method) and mouse input, and closing windows, are refused while an operation
// runs, so a handler's steps run in order and nothing starts inside it; Esc asks the operation
// to stop, and so does a click on a stop control. A modal box opened while the operation runs
// (an error shown from a paint) takes its input as usual, so it can be read and dismissed.
// After half a second the cursor turns busy. Installed by setUpForm, so every window has it;
// calling it again does nothing.
void installOperationUi();

// For the length of one operation: shows `widget` once the operation runs longer than half a
// second (at once when it already does), and hides it again when this ends. A non-empty
// `toolTip` is the widget's tool tip meanwhile (a stop button says what it stops); the one it
// had comes back at the end.
class ShowWhenSlow {
public:
    explicit ShowWhenSlow(QWidget *widget, const QString &toolTip = QString());
    ~ShowWhenSlow();
    ShowWhenSlow(const ShowWhenSlow &) = delete;
    ShowWhenSlow &operator=(const ShowWhenSlow &) = delete;

private:
    QWidget *m_widget;
    QMetaObject::Connection m_slow;
    QString m_savedToolTip;
    bool m_toolTipSet = false;
};

// A "Stop" button over `searchButton` (same place and size), hidden until a search started
// by its window runs longer than half a second.
QPushButton *makeStopButton(QWidget *searchButton, const QString &name);

// For the length of one search: shows `stopButton` once the search is slow, and the rows read
// so far in the navigator of the grid being filled; puts both back when the search ends.
class SearchFeedback {
public:
    SearchFeedback(QWidget *stopButton, grid::DataGrid *grid);
    ~SearchFeedback();
    SearchFeedback(const SearchFeedback &) = delete;
    SearchFeedback &operator=(const SearchFeedback &) = delete;

private:
    ShowWhenSlow m_stop;
    grid::DataGrid *m_grid;
    QMetaObject::Connection m_rows;
};

} // namespace ui
