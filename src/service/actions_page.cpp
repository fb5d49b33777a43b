/*
 * Builds a fixed-position tab of five push buttons and hands each click straight to actions_,
 * which is built from the context's state, tables and sender. Four of them request a test action
 * through testControl() and the fifth calls garbage(). The page keeps no state between clicks and
 * shows no result itself.
 */
#include "actions_page.h"

#include "station/app_context.h"

#include <QGroupBox>
#include <QPushButton>

ActionsPage::ActionsPage(AppContext& ctx, QWidget* parent)
    : QWidget(parent), actions_(ctx.state, ctx.tables, ctx.sender)
{
    setObjectName("actionsPage");
    groupBox8 = new QGroupBox(tr("Actions"), this);
    groupBox8->setObjectName("groupBox8");
    groupBox8->setGeometry(16, 16, 200, 170);
    auto button = [](const char* name, const QString& text, QWidget* parent, int y) {
        auto* b = new QPushButton(text, parent);
        b->setObjectName(name);
        b->setGeometry(16, y, 160, 26);
        return b;
    };
    button2 = button("button2", tr("Enable test mode"), groupBox8, 28);
    button3 = button("button3", tr("End test mode"), groupBox8, 60);
    button4 = button("button4", tr("Balancing Load ON"), groupBox8, 92);
    button5 = button("button5", tr("Balancing Load OFF"), groupBox8, 124);
    button8 = button("button8", tr("Garbage"), this, 200);
    // The lambda's x of 16 suits buttons inside the group. This one is a child of the page, so it
    // takes 32 (the group's 16 plus 16) to line up with them, and y 200 is below the group's end
    // at 16 + 170 = 186.
    button8->move(32, 200);

    connect(button2, &QPushButton::clicked, this, &ActionsPage::cmdTstEnable_Click);
    connect(button3, &QPushButton::clicked, this, &ActionsPage::cmdTstRelease_Click);
    connect(button4, &QPushButton::clicked, this, &ActionsPage::cmdTstLoadOn_Click);
    connect(button5, &QPushButton::clicked, this, &ActionsPage::cmdTstLoadOff_Click);
    connect(button8, &QPushButton::clicked, this, &ActionsPage::cmdGarbageOn_Click);
}

void ActionsPage::cmdTstEnable_Click() { actions_.testControl(bus::TestAction::Enable); }
void ActionsPage::cmdTstRelease_Click() { actions_.testControl(bus::TestAction::End); }
void ActionsPage::cmdTstLoadOn_Click() { actions_.testControl(bus::TestAction::LoadOn); }
void ActionsPage::cmdTstLoadOff_Click() { actions_.testControl(bus::TestAction::LoadOff); }
void ActionsPage::cmdGarbageOn_Click() { actions_.garbage(); }
