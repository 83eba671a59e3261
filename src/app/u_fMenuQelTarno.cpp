#include "u_fMenuQelTarno.h"

#include "QelTarnoObjects.h"

#include "articles/u_fArticoleDiscountabile.h"
#include "grid/GridLayoutFile.h"
#include "login/u_frmLogin.h"
#include "reports/u_fPretMediu.h"
#include "reports/u_fRepartizareDiscount.h"
#include "ui/Anchors.h"
#include "ui/FormSetup.h"
#include "ui/u_dmCon.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace {
QLabel *versionLabel(const QString &name, QWidget *parent) {
    auto *label = new QLabel(TfMenuQelTarno::versionText(), parent);
    label->setObjectName(name);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, QColor(QRgb(0x000080)));
    label->setPalette(p);
    ui::place(label, 239, 2, 146, 15);
    ui::autoSizeLabel(label, true);
    ui::setAnchors(label, Qt::TopEdge | Qt::RightEdge);
    return label;
}

QLabel *boldBlackLabel(const QString &name, QWidget *parent, int left, int top) {
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    // These show names from the database; a name with "<" in it is text, never markup.
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(p);
    label->move(left, top);
    return label;
}

QFrame *panel(const QString &name, QWidget *parent) {
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return frame;
}

QPushButton *button(const QString &name, const QString &text, QWidget *parent, int l, int t, int w, int h) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    ui::place(b, l, t, w, h);
    return b;
}
} // namespace

QString TfMenuQelTarno::versionText() { return QStringLiteral("wQelTarno  v. 2025-04-17"); }

TfMenuQelTarno::TfMenuQelTarno(QelTarnoObjects &objects, QWidget *parent) : QWidget(parent), m_objects(objects) {
    setObjectName(QStringLiteral("fMenuQelTarno"));
    ui::setUpForm(this, QStringLiteral("fMenuQelTarno"), QSize(403, 323), ui::formFont(QStringLiteral("Segoe UI"), 9));

    PanelLogin = panel(QStringLiteral("PanelLogin"), this);
    ui::place(PanelLogin, 0, 0, 403, 46);
    Label2 = versionLabel(QStringLiteral("Label2"), PanelLogin);
    ButtonLogin = button(QStringLiteral("ButtonLogin"), QStringLiteral("Login"), PanelLogin, 6, 8, 75, 30);

    PanelMenu = panel(QStringLiteral("PanelMenu"), this);
    ui::place(PanelMenu, 0, 46, 403, 277);
    Label1 = versionLabel(QStringLiteral("Label1"), PanelMenu);
    LabelDataBase = boldBlackLabel(QStringLiteral("LabelDataBase"), PanelMenu, 6, 6);
    LabelDataBase->setWordWrap(true);
    // Wraps before the version text rather than running under it.
    LabelDataBase->setMaximumWidth(239 - 6 - 6);
    LabelUser = boldBlackLabel(QStringLiteral("LabelUser"), PanelMenu, 6, 27);
    ButtonRepartizareDiscount = button(QStringLiteral("ButtonRepartizareDiscount"), QStringLiteral("Repartizare discount"),
                                       PanelMenu, 14, 48, 155, 25);
    ButtonPretMediu = button(QStringLiteral("ButtonPretMediu"), QStringLiteral("Pret mediu"), PanelMenu, 14, 79, 155, 25);
    ButtonArticoleDiscountabile = button(QStringLiteral("ButtonArticoleDiscountabile"), QStringLiteral("Articole discountabile"),
                                         PanelMenu, 14, 110, 155, 25);

    ui::setTabOrder({ButtonLogin, ButtonRepartizareDiscount, ButtonPretMediu, ButtonArticoleDiscountabile});

    ui::onClick(ButtonLogin, this, &TfMenuQelTarno::ButtonLoginClick);
    ui::onClick(ButtonRepartizareDiscount, this, &TfMenuQelTarno::ButtonRepartizareDiscountClick);
    ui::onClick(ButtonPretMediu, this, &TfMenuQelTarno::ButtonPretMediuClick);
    ui::onClick(ButtonArticoleDiscountabile, this, &TfMenuQelTarno::ButtonArticoleDiscountabileClick);

    db::guard([this] { FormCreate(); });
}

TfMenuQelTarno::~TfMenuQelTarno() = default;

void TfMenuQelTarno::FormCreate() { PanelMenu->hide(); }

void TfMenuQelTarno::ButtonLoginClick() {
    if (m_objects.frmLogin->exec() != QDialog::Accepted)
        return;
    grid::GridLayoutFile::setUser(m_objects.dmCon->glUser); // grids shown from now on take this user's layouts
    PanelLogin->hide();
    PanelMenu->show();
    layoutPanels();
    LabelDataBase->setText(m_objects.dmCon->glDataBase);
    LabelDataBase->adjustSize();
    LabelUser->setText(QStringLiteral("User ") + m_objects.dmCon->glUser);
    LabelUser->adjustSize();
    ButtonRepartizareDiscount->setFocus(Qt::OtherFocusReason);
}

void TfMenuQelTarno::ButtonRepartizareDiscountClick() { ui::showModeless(m_objects.fRepartizareDiscount); }
void TfMenuQelTarno::ButtonPretMediuClick() { ui::showModeless(m_objects.fPretMediu); }
void TfMenuQelTarno::ButtonArticoleDiscountabileClick() { ui::showModeless(m_objects.fArticoleDiscountabile); }

void TfMenuQelTarno::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutPanels();
}

void TfMenuQelTarno::layoutPanels() {
    int top = 0;
    if (!PanelLogin->isHidden()) {
        PanelLogin->setGeometry(0, 0, width(), 46);
        top = 46;
    }
    PanelMenu->setGeometry(0, top, width(), std::max(0, height() - top));
}
