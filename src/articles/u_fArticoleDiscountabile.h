#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class TdmCon;

namespace db { class Query; }
namespace grid { class DataGrid; }

// The list of discountable articles (table articol_discountabil): candidate articles on the
// left, the discountable ones on the right. The arrow adds the focused candidate, the right
// grid deletes; both go to the server at once, one row per statement, each in its own
// transaction. The window never checks for duplicates itself: the table's constraints decide.
class TfArticoleDiscountabile : public QWidget {
    Q_OBJECT
public:
    explicit TfArticoleDiscountabile(TdmCon *dm, QWidget *parent = nullptr);
    ~TfArticoleDiscountabile() override;

    QPushButton *ButtonCauta;
    QPushButton *btnStop; // over ButtonCauta while a slow search runs
    QLabel *Label1;
    grid::DataGrid *cxGrid1;
    QLabel *ImageMuta;
    QLabel *Label2;
    grid::DataGrid *cxGrid2;

    db::Query *dsArticole;
    db::Query *dsArticoleDiscountabile;

    // Handlers; the controls reach them through db::guard, tests may call them directly.
    void ButtonCautaClick();
    void ImageMutaClick();
};
