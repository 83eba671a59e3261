// The layouts' fonts on a machine without them: every caption fits the box the layout gives it,
// at that size, and a date is shown whole in a grid column of the default width.
#include "app/QelTarnoObjects.h"
#include "ui/FontStandIns.h"
#include "ui/FormSetup.h"
#include "ui/u_dmCon.h"

#include "articles/u_fArticoleDiscountabile.h"
#include "db/Dataset.h"
#include "db/RowSet.h"
#include "grid/DataGrid.h"
#include "grid/GridStyleSheet.h"
#include "login/u_frmLogin.h"
#include "reports/u_fPretMediu.h"
#include "reports/u_fRepartizareDiscount.h"
#include "app/u_fMenuQelTarno.h"
#include "UnderWine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QStyleOptionButton>
#include <QTableView>
#include <QtTest>

#include <memory>

namespace {

// Wine answers to "Tahoma" and "Segoe UI" with faces of its own, 1 to 3 pixels wider on these
// captions than Windows' fonts the layouts were measured in; the cases that compare pixels hold
// on Windows and on Linux (with the stand-ins), not there.
constexpr char kWineFonts[] = "Wine's Tahoma and Segoe UI are wider than Windows' own: the layouts' widths are Windows'";

// The ink of the first data cell of a column: the pixels that differ from the cell's background,
// cropped to their bounding box (grid lines excluded).
QImage cellInk(grid::DataGrid &g, int column) {
    QTableView *view = g.view();
    const QRect cell = view->visualRect(view->model()->index(0, column));
    const QImage shot = view->viewport()->grab(cell.adjusted(1, 1, -2, -2)).toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = shot.pixel(0, 0);
    QRect ink;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) != background)
                ink |= QRect(x, y, 1, 1);
    return ink.isEmpty() ? QImage() : shot.copy(ink);
}

} // namespace

class TestLayoutFonts : public QObject {
    Q_OBJECT

    std::unique_ptr<QelTarnoObjects> m_objects;

    QWidget *window(const QString &name) const {
        const QList<QWidget *> all = {m_objects->fMenuQelTarno, m_objects->frmLogin, m_objects->fRepartizareDiscount,
                                      m_objects->fPretMediu, m_objects->fArticoleDiscountabile};
        for (QWidget *w : all)
            if (w->objectName() == name)
                return w;
        return nullptr;
    }

private slots:
    void initTestCase() {
        ui::installFontStandIns();
        // No database is touched: the windows are only laid out.
        m_objects = std::make_unique<QelTarnoObjects>([] { return new TdmCon(); });
    }

    void cleanupTestCase() { m_objects.reset(); }

    void layoutFamiliesHaveStandIns_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("standIn");
        QTest::newRow("Segoe UI") << "Segoe UI" << "Liberation Sans";
        QTest::newRow("Tahoma") << "Tahoma" << "Tahoma";
    }

    // Without the stand-ins the windows fall back to a far wider face and nothing below holds.
    void layoutFamiliesHaveStandIns() {
        QFETCH(QString, family);
        QFETCH(QString, standIn);
        const QString resolved = QFontInfo(ui::formFont(family, 9)).family();
        QVERIFY2(resolved == standIn || resolved == family, qPrintable(resolved));
    }

    void captionsFitTheirBoxes_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("box");
        auto row = [](const char *form, const char *control, const char *text, QRect box) {
            QTest::addRow("%s.%s", form, control) << QString::fromLatin1(form) << QString::fromLatin1(control)
                                                  << QString::fromLatin1(text) << box;
        };
        row("fMenuQelTarno", "Label2", "wQelTarno  v. 2025-04-17", {239, 2, 146, 15});
        row("fMenuQelTarno", "ButtonLogin", "Login", {6, 8, 75, 30});
        row("fMenuQelTarno", "Label1", "wQelTarno  v. 2025-04-17", {239, 2, 146, 15});
        row("fMenuQelTarno", "ButtonRepartizareDiscount", "Repartizare discount", {14, 48, 155, 25});
        row("fMenuQelTarno", "ButtonPretMediu", "Pret mediu", {14, 79, 155, 25});
        row("fMenuQelTarno", "ButtonArticoleDiscountabile", "Articole discountabile", {14, 110, 155, 25});
        row("frmLogin", "Label1", "Company", {16, 24, 50, 14});
        row("frmLogin", "Label2", "UserName", {16, 56, 55, 14});
        row("frmLogin", "Label3", "Password", {16, 88, 51, 14});
        row("frmLogin", "Button1", "Login", {77, 120, 75, 30});
        row("fRepartizareDiscount", "Label2", "Repartizare discount pe facturi", {8, 7, 189, 17});
        row("fRepartizareDiscount", "btnCauta", "Cauta", {183, 30, 75, 25});
        row("fRepartizareDiscount", "ButtonExportGrid", "Export grid (Excel)", {281, 30, 112, 25});
        row("fRepartizareDiscount", "Label1", "Ultimul fisier:", {400, 35, 70, 15});
        row("fPretMediu", "Label2", "Pret mediu ponderat in perioada, pentru articolele discountabile", {8, 8, 399, 17});
        row("fPretMediu", "btnCauta", "Cauta", {184, 30, 75, 25});
        row("fPretMediu", "ButtonExportGrid", "Export grid (Excel)", {281, 30, 112, 25});
        row("fPretMediu", "Label1", "Ultimul fisier:", {400, 35, 70, 15});
        row("fArticoleDiscountabile", "ButtonCauta", "Cauta", {8, 10, 75, 25});
        row("fArticoleDiscountabile", "Label1", "Articole", {8, 38, 48, 17});
        row("fArticoleDiscountabile", "Label2", "Articole discountabile", {756, 33, 135, 17});
    }

    // The box is the layout's (no caption grew), and the text needs no more than the box: a
    // label's text fits its contents, a button's text with the button's bevel and margins.
    void captionsFitTheirBoxes() {
        QFETCH(QString, form);
        QFETCH(QString, control);
        QFETCH(QString, text);
        QFETCH(QRect, box);
        if (underWine())
            QSKIP(kWineFonts);
        QWidget *w = window(form);
        QVERIFY(w);
        QWidget *c = w->findChild<QWidget *>(control);
        QVERIFY2(c, qPrintable(control));
        QCOMPARE(c->geometry(), box);
        const QFontMetricsF fm(c->font());
        const qreal textWidth = fm.horizontalAdvance(text);
        if (auto *label = qobject_cast<QLabel *>(c)) {
            QCOMPARE(label->text(), text);
            QVERIFY2(textWidth <= label->contentsRect().width(),
                     qPrintable(QStringLiteral("%1 px of text in %2 px").arg(textWidth).arg(label->contentsRect().width())));
        } else {
            auto *button = qobject_cast<QAbstractButton *>(c);
            QVERIFY(button);
            QCOMPARE(button->text(), text);
            QStyleOptionButton opt;
            opt.initFrom(button);
            opt.text = text;
            const QRect inside = button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
            QVERIFY2(textWidth <= inside.width() && fm.height() <= inside.height(),
                     qPrintable(QStringLiteral("%1 px of text in %2 px").arg(textWidth).arg(inside.width())));
        }
    }

    void safetyNetGrowsOnlyCutCaptions_data() {
        QTest::addColumn<int>("boxWidth");
        QTest::addColumn<bool>("keepRightEdge");
        QTest::addColumn<bool>("grows");
        // "Repartizare discount" is about 110 px in the Segoe UI stand-in at 9 point.
        QTest::newRow("fits") << 160 << false << false;
        QTest::newRow("cut, grows to the right") << 60 << false << true;
        QTest::newRow("cut, anchored right, grows to the left") << 60 << true << true;
    }

    // The rule that grows a caption stays for a font with no stand-in: it grows a label only when
    // the text would be cut, enough to show it, and keeps a right-anchored label's right edge.
    void safetyNetGrowsOnlyCutCaptions() {
        QFETCH(int, boxWidth);
        QFETCH(bool, keepRightEdge);
        QFETCH(bool, grows);
        QWidget form;
        form.setFont(ui::formFont(QStringLiteral("Segoe UI"), 9));
        auto *label = new QLabel(QStringLiteral("Repartizare discount"), &form);
        const QRect box(200, 10, boxWidth, 15);
        ui::place(label, box.x(), box.y(), box.width(), box.height());
        ui::autoSizeLabel(label, keepRightEdge);
        const QRect g = label->geometry();
        QCOMPARE(g.top(), box.top());
        QVERIFY(QFontMetricsF(label->font()).horizontalAdvance(label->text()) <= label->contentsRect().width());
        if (!grows) {
            QCOMPARE(g, box);
        } else {
            QVERIFY(g.width() > box.width());
            QCOMPARE(keepRightEdge ? g.right() : g.left(), keepRightEdge ? box.right() : box.left());
        }
    }

    // The articles window's arrow has a drawing for screens scaled by 2, not the 32 px one blown up.
    void arrowHasASharpDoubleSizeDrawing() {
        const QImage normal(QStringLiteral(":/articles/images/arrow-right.png"));
        const QImage doubled(QStringLiteral(":/articles/images/arrow-right@2x.png"));
        QCOMPARE(normal.size(), QSize(32, 32));
        QCOMPARE(doubled.size(), QSize(64, 64));
        auto *image = m_objects->fArticoleDiscountabile->findChild<QLabel *>(QStringLiteral("ImageMuta"));
        QVERIFY(image);
        QCOMPARE(image->pixmap().deviceIndependentSize(), QSizeF(32, 32));
    }

    // A date in a column left at the grid's default width is drawn exactly as in a wide column:
    // nothing cut, no ellipsis.
    void dateShowsWholeInDefaultWidthColumn() {
        if (underWine())
            QSKIP(kWineFonts);
        db::RowSet rows({db::FieldDef::date(QStringLiteral("data_doc")), db::FieldDef::date(QStringLiteral("wide"))});
        for (const QDate &d : {QDate(2024, 11, 28), QDate(2025, 12, 31)}) {
            rows.appendValue(0, d);
            rows.appendValue(1, d);
            rows.finishRow();
        }
        db::Dataset ds(QStringLiteral("dsDates"));
        ds.openWith(std::move(rows));
        const grid::GridStyleSheet sheet = grid::devExpressStyleSheet();
        QWidget form;
        ui::setUpForm(&form, QStringLiteral("form"), QSize(400, 200), ui::formFont(QStringLiteral("Segoe UI"), 9));
        grid::DataGrid g(&form);
        g.setStyleSheetDef(&sheet);
        g.setDataset(&ds);
        g.setColumns({{QStringLiteral("data_doc"), QString(), 0, true, true}, {QStringLiteral("wide"), QString(), 200, true, true}});
        g.setGeometry(0, 0, 400, 200);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        g.view()->clearSelection();
        g.view()->setCurrentIndex({});
        QCoreApplication::processEvents();
        QCOMPARE(g.view()->horizontalHeader()->sectionSize(0), 64);
        const QString shown = g.displayText(0, QStringLiteral("data_doc"));
        QCOMPARE(shown.size(), 10);
        const QImage narrow = cellInk(g, 0), wide = cellInk(g, 1);
        QVERIFY(!narrow.isNull());
        QCOMPARE(narrow.size(), wide.size());
        QCOMPARE(narrow, wide);
    }
};

QTEST_MAIN(TestLayoutFonts)
#include "tst_layoutfonts.moc"
