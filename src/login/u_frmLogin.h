#pragma once

#include "login/LoginTable.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class TdmCon;
namespace db { class Query; }

// The login dialog: company, user name and password; remembers the last company and user name
// in the remembered-login file and runs the authentication sequence. Created once and shown
// modally as often as needed; it reads the file again at every showing.
class TfrmLogin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogin(QWidget *parent = nullptr);
    ~TfrmLogin() override;

    // The data module is created after this dialog; the directory query runs on its conQelMob.
    void setDataModule(TdmCon *dm);

    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QLineEdit *Edit1; // company, bound to dsLogin.company
    QLineEdit *Edit2; // user name, bound to dsLogin.username
    QLineEdit *Edit3; // password, never stored
    QPushButton *Button1;
    QLabel *LabelConectare; // shown while a slow login waits for the servers

    db::Query *dsQelMobil = nullptr;
    login::LoginTable dsLogin;

    void FormShow();
    void Button1Click();

    // Where the remembered login lives (the per-user roaming application-data folder).
    static QString loginFilePath();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Link;
    Link *linkFor(QObject *box);
    void beginEdit(Link &link);
    void writeToColumn(Link &link);
    void showRow();

    TdmCon *m_dm = nullptr;
    struct Link {
        QLineEdit *box = nullptr;
        std::optional<QString> (login::LoginTable::*read)() const = nullptr;
        void (login::LoginTable::*write)(const QString &) = nullptr;
        bool modified = false; // typed into since the column was last written
    };
    Link m_links[2];
};
