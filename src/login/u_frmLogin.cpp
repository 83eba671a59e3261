#include "u_frmLogin.h"

#include "AuthSequence.h"
#include "db/Activity.h"
#include "db/Query.h"
#include "ui/AppTitle.h"
#include "ui/FormSetup.h"
#include "ui/OperationUi.h"
#include "ui/u_dmCon.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>

namespace {
// Qt draws the platform's own password character (a bullet on most styles); this box shows "*".
class StarPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return u'*';
        if (hint == SH_LineEdit_PasswordMaskDelay)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QLabel *caption(const QString &name, const QString &text, QWidget *parent, int l, int t, int w, int h) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(ui::formFont(QStringLiteral("Tahoma"), 9));
    ui::place(label, l, t, w, h);
    ui::autoSizeLabel(label);
    return label;
}

QLineEdit *textBox(const QString &name, QWidget *parent, int l, int t, int w, int h) {
    auto *box = new QLineEdit(parent);
    box->setObjectName(name);
    ui::place(box, l, t, w, h);
    return box;
}
} // namespace

TfrmLogin::TfrmLogin(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmLogin"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    ui::setUpForm(this, QStringLiteral("frmLogin"), QSize(362, 158), ui::formFont(QStringLiteral("Tahoma"), 8));

    Label1 = caption(QStringLiteral("Label1"), QStringLiteral("Company"), this, 16, 24, 50, 14);
    Label2 = caption(QStringLiteral("Label2"), QStringLiteral("UserName"), this, 16, 56, 55, 14);
    Label3 = caption(QStringLiteral("Label3"), QStringLiteral("Password"), this, 16, 88, 51, 14);
    Edit1 = textBox(QStringLiteral("Edit1"), this, 77, 22, 268, 21);
    Edit2 = textBox(QStringLiteral("Edit2"), this, 77, 54, 268, 21);
    Edit3 = textBox(QStringLiteral("Edit3"), this, 77, 86, 268, 21);
    Edit3->setEchoMode(QLineEdit::Password);
    auto *starStyle = new StarPasswordStyle;
    starStyle->setParent(this);
    Edit3->setStyle(starStyle);
    Button1 = new QPushButton(QStringLiteral("Login"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    ui::place(Button1, 77, 120, 75, 30);
    Button1->setDefault(true);
    LabelConectare = new QLabel(QStringLiteral("Se conecteaza... (Esc: renunta)"), this);
    LabelConectare->setObjectName(QStringLiteral("LabelConectare"));
    LabelConectare->move(160, 128);
    LabelConectare->adjustSize();
    LabelConectare->hide();

    for (QLineEdit *box : {Edit1, Edit2}) {
        box->setMaxLength(login::LoginTable::ValueSize);
        box->installEventFilter(this);
    }
    m_links[0] = {Edit1, &login::LoginTable::company, &login::LoginTable::setCompany};
    m_links[1] = {Edit2, &login::LoginTable::username, &login::LoginTable::setUsername};
    for (Link &link : m_links) {
        // Changes made without a key of their own (the context menu's paste, cut or delete, undo)
        // put the table into editing too, so that what the box shows is what gets stored.
        connect(link.box, &QLineEdit::textEdited, this, [this, &link] { beginEdit(link); });
    }

    ui::setTabOrder({Edit3, Button1, Edit1, Edit2});
    ui::onClick(Button1, this, &TfrmLogin::Button1Click);
}

TfrmLogin::~TfrmLogin() = default;

void TfrmLogin::setDataModule(TdmCon *dm) {
    m_dm = dm;
    delete dsQelMobil;
    dsQelMobil = new db::Query(QStringLiteral("dsQelMobil"), dm->conQelMob, this);
    login::setUpDirectoryQuery(*dsQelMobil);
}

QString TfrmLogin::loginFilePath() { return login::LoginTable::defaultFilePath(); }

void TfrmLogin::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        db::guard([this] { FormShow(); });
}

void TfrmLogin::FormShow() {
    const QString path = loginFilePath();
    if (QFileInfo::exists(path)) {
        // A damaged file is reported, then the dialog starts from an empty table so that the
        // next Login writes a valid file instead of failing again at every start.
        if (!db::guard([&] { dsLogin.loadFromFile(path); }))
            dsLogin.close();
    } else {
        dsLogin.close();
    }
    dsLogin.open();
    showRow();
}

void TfrmLogin::Button1Click() {
    if (!m_dm || !dsQelMobil)
        throw db::AppError(QStringLiteral("frmLogin: no data module"));
    for (Link &link : m_links)
        writeToColumn(link);
    if (!dsLogin.isOpen())
        dsLogin.open();
    dsLogin.post();
    // The file only remembers two names: a folder that cannot take it (read-only, full, over
    // its quota) is reported, and the login goes on.
    db::guard([this] { dsLogin.saveToFile(loginFilePath()); });

    {
        // Connecting to a distant or silent server can take up to the connect time-out; the
        // dialog says what it is doing, and Esc stops it.
        db::Activity::Scope waiting;
        const ui::ShowWhenSlow connecting(LabelConectare);
        login::authenticate(*m_dm, *dsQelMobil, Edit1->text(), Edit2->text(), Edit3->text(), ui::applicationTitle());
    }
    Edit3->clear();
    accept();
}

void TfrmLogin::keyPressEvent(QKeyEvent *event) {
    // There is no Cancel button: Esc does not close the dialog (only the close button does).
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

TfrmLogin::Link *TfrmLogin::linkFor(QObject *box) {
    for (Link &link : m_links)
        if (link.box == box)
            return &link;
    return nullptr;
}

bool TfrmLogin::eventFilter(QObject *watched, QEvent *event) {
    Link *link = linkFor(watched);
    if (!link)
        return QDialog::eventFilter(watched, event);
    bool consumed = false;
    db::guard([&] {
        if (event->type() == QEvent::FocusOut) {
            writeToColumn(*link);
        } else if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            const bool noControl = !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
            if (key->key() == Qt::Key_Escape) {
                if (dsLogin.isEditing()) {
                    link->box->setText((dsLogin.*link->read)().value_or(QString()));
                    link->box->selectAll();
                    link->modified = false;
                    consumed = true;
                }
            } else if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                writeToColumn(*link); // then the dialog's default button takes the key
            } else if (key->key() == Qt::Key_Backspace || key->matches(QKeySequence::Paste) ||
                       key->matches(QKeySequence::Cut) ||
                       (noControl && !key->text().isEmpty() && key->text().front().isPrint())) {
                beginEdit(*link);
            }
        }
    });
    return consumed;
}

void TfrmLogin::beginEdit(Link &link) {
    if (!dsLogin.isOpen())
        dsLogin.open();
    if (!dsLogin.isEditing())
        dsLogin.edit();
    link.modified = true;
}

void TfrmLogin::writeToColumn(Link &link) {
    if (!link.modified || !dsLogin.isEditing())
        return;
    (dsLogin.*link.write)(link.box->text());
    link.modified = false;
}

void TfrmLogin::showRow() {
    for (Link &link : m_links) {
        link.box->setText((dsLogin.*link.read)().value_or(QString()));
        link.modified = false;
    }
}
