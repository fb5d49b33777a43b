#pragma once
// The "Actions" tab: the balancers' test mode and balancing load, and the
// deliberately malformed "Garbage" buffer. Window thread only.
#include "service/actions.h"

#include <QWidget>

class AppContext;
class QGroupBox;
class QPushButton;

class ActionsPage : public QWidget {
    Q_OBJECT
public:
    ActionsPage(AppContext& ctx, QWidget* parent);

    void cmdTstEnable_Click();
    void cmdTstRelease_Click();
    void cmdTstLoadOn_Click();
    void cmdTstLoadOff_Click();
    void cmdGarbageOn_Click();

    QGroupBox* groupBox8 = nullptr;
    QPushButton* button2 = nullptr;
    QPushButton* button3 = nullptr;
    QPushButton* button4 = nullptr;
    QPushButton* button5 = nullptr;
    QPushButton* button8 = nullptr;

private:
    service::ServiceActions actions_;
};
