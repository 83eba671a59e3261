#pragma once

#include <QWidget>

class TdmCon;

// Stand-in window until its content is written: caption, size and the data module only.
class TfArticoleDiscountabile : public QWidget {
    Q_OBJECT
public:
    explicit TfArticoleDiscountabile(TdmCon *dm, QWidget *parent = nullptr);

private:
    [[maybe_unused]] TdmCon *m_dm;
};
