#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;
class QelTarnoObjects;

// The main window: a login strip until a login succeeds, then the menu that opens the three
// working windows. Closing it ends the program. There is no way back to the logged-out state.
class TfMenuQelTarno : public QWidget {
    Q_OBJECT
public:
    // `objects` gives the handlers the other windows and the data module, all created after
    // this window and before the first event is handled.
    explicit TfMenuQelTarno(QelTarnoObjects &objects, QWidget *parent = nullptr);
    ~TfMenuQelTarno() override;

    QFrame *PanelLogin;
    QLabel *Label2;
    QPushButton *ButtonLogin;
    QFrame *PanelMenu;
    QLabel *Label1;
    QLabel *LabelDataBase;
    QLabel *LabelUser;
    QPushButton *ButtonRepartizareDiscount;
    QPushButton *ButtonPretMediu;
    QPushButton *ButtonArticoleDiscountabile;

    void FormCreate();
    void ButtonLoginClick();
    void ButtonRepartizareDiscountClick();
    void ButtonPretMediuClick();
    void ButtonArticoleDiscountabileClick();

    static QString versionText();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutPanels(); // PanelLogin docked to the top, PanelMenu filling the rest

    QelTarnoObjects &m_objects;
};
