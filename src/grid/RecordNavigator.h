#pragma once

#include <QWidget>

#include <array>

class QLabel;
class QToolButton;

namespace grid {

// The record navigator under a grid: fifteen buttons (no Append) and the information panel
// "[RecordIndex] of [RecordCount]". It only shows buttons; the grid decides what they do and
// when they are enabled. Icons are drawn here, so the program ships no icon set.
class RecordNavigator : public QWidget {
    Q_OBJECT
public:
    enum Button {
        First, PriorPage, Prior, Next, NextPage, Last, Insert, Delete, Edit, Post, Cancel, Refresh,
        SaveBookmark, GotoBookmark, Filter, ButtonCount
    };
    explicit RecordNavigator(QWidget *parent = nullptr);

    QToolButton *button(Button b) const { return m_buttons[size_t(b)]; }
    void setInfo(qsizetype index, qsizetype count); // 1-based index, 0 for none
    void setInfoText(const QString &text);
    QString infoText() const;
    static QString buttonName(Button b);

signals:
    void clicked(int button);

private:
    std::array<QToolButton *, ButtonCount> m_buttons{};
    QLabel *m_info;
};

} // namespace grid
