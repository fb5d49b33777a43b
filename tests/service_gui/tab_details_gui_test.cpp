// Small things a user sees on the tabs of the shown window: the emulated
// model's name from its start, and captions that are not cut by their boxes.
#include "shell/diag_form.h"
#include "sniffer/sniffer_page.h"
#include "../support/text_fits.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

namespace {

// The text cursor's place in the box: at the left edge when the box shows
// the start of its text.
int cursorX(QLineEdit* edit) { return edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(); }

} // namespace

TEST(BmsTesterTab, ModelBoxShowsTheStartOfTheName)
{
    // A desktop with a larger font than the offscreen default: the names no
    // longer fit the box.
    const QFont before = QApplication::font();
    QFont large = before;
    large.setPointSizeF(before.pointSizeF() * 1.5);
    QApplication::setFont(large);
    struct Restore {
        QFont font;
        ~Restore() { QApplication::setFont(font); }
    } restore{before};

    diag_form w;
    w.tabControl1->setCurrentWidget(w.tabBattery);
    w.show();
    auto* box = w.findChild<QComboBox*>("cbBatteryPresets");
    ASSERT_NE(box, nullptr);
    QLineEdit* edit = box->lineEdit();
    ASSERT_NE(edit, nullptr);
    // Longer than the box: only one end can show, and it must be the start.
    ASSERT_GT(edit->fontMetrics().horizontalAdvance(box->itemText(0)), edit->width());

    ASSERT_TRUE(edit->text().startsWith("Korvane Battery 12,8V"));
    EXPECT_EQ(edit->cursorPosition(), 0) << "at first showing";
    EXPECT_LT(cursorX(edit), 8) << "at first showing";
    for (int i : {0, 5, 12}) {
        SCOPED_TRACE(i);
        box->setCurrentIndex(i);
        EXPECT_EQ(edit->text(), box->itemText(i));
        EXPECT_EQ(edit->cursorPosition(), 0);
        EXPECT_LT(cursorX(edit), 8);
    }
}

TEST(DataSnifferTab, CaptionsAreNotCutByTheirBoxes)
{
    diag_form w;
    w.tabControl1->setCurrentWidget(w.tabSniffer);
    w.show();
    QGroupBox* group = w.snifferPage->groupBox7;
    const auto captions = group->findChildren<QLabel*>(QRegularExpression("^labeltbSniffer"));
    ASSERT_EQ(captions.size(), 6);
    for (QLabel* caption : captions) {
        SCOPED_TRACE(caption->text().toStdString());
        if (!caption->isVisible())
            continue; // "Status" is hidden at first showing
        const QString boxName = caption->objectName().mid(int(std::strlen("label")));
        auto* box = group->findChild<QLineEdit*>(boxName);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(testsupport::textCut(caption), QString());
        EXPECT_LT(caption->geometry().right(), box->geometry().left());
        EXPECT_GE(box->width(), 80) << "room for a serial number";
        if (auto* unit = group->findChild<QLabel*>("unit" + boxName)) {
            EXPECT_LT(box->geometry().right(), unit->geometry().left());
            EXPECT_GE(unit->width(), unit->sizeHint().width());
            EXPECT_LE(unit->geometry().right(), group->contentsRect().right());
        }
    }
    // The recording panel beside the group keeps its place.
    EXPECT_LE(w.snifferPage->geometry().right(), 261);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
