// The "BMS tester" tab offscreen, with a scripted BMS on a real
// pseudo-terminal: the editing rules of the cells and the current, the
// preset layout and its bus notice, the battery count, and what the BMS says
// about itself.
#include "bms_peer.h"
#include "bms_tester/bms_tester_page.h"

#include "bus/bytes.h"
#include "bus/settings.h"
#include "link/simulation_control.h"
#include "sim/bms.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <variant>

using namespace bmstest;

namespace {

// The tab on its own, on a port in BMS-tester mode, as after the first
// showing of the window.
class Tab {
public:
    // The mode flags are set before the page is built and the port is opened last, so the page is
    // fully set up when the first query can arrive. Failures are recorded with EXPECT because the
    // ASSERT macros return from the function and cannot be used in a constructor.
    Tab()
    {
        ctx.state.bConnectionTab = false;
        ctx.state.bBatteryMode = true;
        host.resize(885, 800);
        page = new BmsTesterPage(ctx, &host);
        elsewhere = new QPushButton("elsewhere", &host);
        elsewhere->setGeometry(0, 0, 10, 10);
        page->firstShown();
        host.show();
        // Focus events reach the fields only in an active window, and the rules for leaving a
        // field depend on them.
        QApplication::setActiveWindow(&host);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&host));
        EXPECT_TRUE(openOn(ctx, pty.slavePath()));
    }

    // A wrong name is reported by a recorded failure and a null result. Callers that use the
    // pointer at once rely on the name being right.
    template <typename T> T* w(const QString& name) const
    {
        T* found = page->findChild<T*>(name);
        if (!found)
            ADD_FAILURE() << "no control " << name.toStdString();
        return found;
    }
    QSlider* slider(const QString& name) const { return w<QSlider>(name); }
    QLineEdit* field(const QString& name) const { return w<QLineEdit>(name); }

    // Uses real key events and not setText, because the page's rules react to keys and focus. The
    // text is left typed but not applied; enter() or leave() has to follow for that.
    void type(const QString& name, const QString& text)
    {
        QLineEdit* f = field(name);
        f->setFocus(Qt::MouseFocusReason);
        f->selectAll();
        QTest::keyClick(f, Qt::Key_Delete);
        QTest::keyClicks(f, text);
    }
    void enter(const QString& name) { QTest::keyClick(field(name), Qt::Key_Return); }
    // Moving the focus to a button that is not part of the page ends the editing of whichever
    // field had it.
    void leave() { elsewhere->setFocus(Qt::MouseFocusReason); }

    testsupport::PtyPair pty; // outlives the port that is open on it
    AppContext ctx;
    QWidget host;             // stands in for tabBattery; goes first, with the page
    BmsTesterPage* page = nullptr;
    QPushButton* elsewhere = nullptr;
    // Holds references to pty and ctx, so it has to stay declared after them.
    BmsPeer bms{pty, ctx};
};

// ---- editing ----

enum class Op {
    Type,     // focus `target`, replace its text by `text`
    Enter,    // Enter in `target`
    Leave,    // focus moves off the field
    Move,     // the user moves slider `target` to `value`
    EditAll,  // "Edit all cells" set to `value`
    Reset,    // "Reset Cells"
    Answer,   // the BMS asks for cell measurements and gets its answer
    Preset,   // the user picks list position `value`
};
// One action of a case, filled by position. Members an action does not use keep their defaults, so
// a slider move is written as {Op::Move, name, {}, 205}.
struct Step {
    Op op;
    QString target = {};
    QString text = {};
    int value = 0;
};
// A slider's value (int) or a field's text (QString).
struct Expect {
    QString name;
    // An int is compared with a slider's position or, for CbEditAll, with the checked state as 0
    // or 1; a QString is compared with the field's text.
    std::variant<int, QString> v;
};
struct EditCase {
    const char* what;
    std::vector<Step> steps;
    std::vector<Expect> expect;
};

// Expects the same slider value and field text for all sixteen cells. "%1" in the patterns is
// replaced by the cell number, giving 32 expectations.
std::vector<Expect> allCells(const char* sliderPattern, int value, const char* fieldPattern, const QString& text)
{
    std::vector<Expect> out;
    for (int n = 1; n <= 16; ++n) {
        out.push_back({QString(sliderPattern).arg(n), value});
        out.push_back({QString(fieldPattern).arg(n), text});
    }
    return out;
}

// Takes the left list by value, so that a chain of additions keeps extending the same temporary
// list.
std::vector<Expect> operator+(std::vector<Expect> a, const std::vector<Expect>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A failed ASSERT in here leaves only this function; the case goes on with its next step and its
// expectations.
void run(Tab& t, const Step& s)
{
    switch (s.op) {
    case Op::Type: t.type(s.target, s.text); break;
    case Op::Enter: t.enter(s.target); break;
    case Op::Leave: t.leave(); break;
    // setValue emits valueChanged just as a drag would, but only if the value really changes. A
    // step that moves a slider to where it already stands therefore triggers nothing.
    case Op::Move: t.slider(s.target)->setValue(s.value); break;
    case Op::EditAll: t.w<QCheckBox>("CbEditAll")->setChecked(s.value != 0); break;
    case Op::Reset: QTest::mouseClick(t.w<QPushButton>("btnResetCells"), Qt::LeftButton); break;
    case Op::Answer: {
        // askMeasurements returns after the port thread has finished and its hand-overs were
        // processed, so the refresh of the fields is done when the next step runs.
        const auto answer = t.bms.askMeasurements(4);
        ASSERT_EQ(answer.size(), BmsPeer::measurementAnswerSize(4));
        break;
    }
    // Leaves the 32-byte preset notice unread on the line. A case that lets the BMS ask after this
    // step would have to read the notice off first, or it would be taken for the start of the
    // answer.
    case Op::Preset: t.w<QComboBox>("cbBatteryPresets")->setCurrentIndex(s.value); break;
    }
}

TEST(BmsTesterTab, EditingRules)
{
    // The expected sums follow from defaults of 3300 mV and 20.0 degC. One of four cells at 4000
    // gives 3 * 3300 + 4000 = 13900, shown as "13.9"; one at -40.0 gives (60 - 40) / 4 = 5; one at
    // 20.5 gives 80.5 / 4 = 20.125. Temperature sliders count tenths of a degree.
    const QString v1 = "tbCell1Voltage", v3 = "tbCell3Voltage", t2 = "tbTemp2", cur = "tbBatCurrent";
    // Enter, leaving and the refresh after an answer are kept apart on purpose. Enter applies the
    // number and recomputes the sent info, while leaving applies it without recomputing: in the
    // case that ends with 3600 in cell 3 the bank still reads "14", that is 4 * 3500. The refresh
    // rewrites a field only when it has lost the focus and its last text was accepted.
    const std::vector<EditCase> cases = {
        {"5000 + Enter clamps the slider; the focused field keeps the typed text through an answer",
         {{Op::Type, v3, "5000"}, {Op::Enter, v3}, {Op::Answer}},
         {{"mVTrackbarCell3", 4000}, {v3, "5000"}, {"tbSentBankVoltage", "13.9"}}},
        {"once the field is left, the next answer rewrites it with the slider value",
         {{Op::Type, v3, "5000"}, {Op::Enter, v3}, {Op::Leave}, {Op::Answer}},
         {{"mVTrackbarCell3", 4000}, {v3, "4000"}}},
        {"1000 and leaving sets the minimum; leaving does not recompute Sent BMS Info",
         {{Op::Type, v1, "1000"}, {Op::Leave}},
         {{"mVTrackbarCell1", 1800}, {v1, "1000"}, {"tbSentBankVoltage", "13.2"}}},
        {"-45 + Enter in a temperature field gives -40.0 degC",
         {{Op::Type, t2, "-45"}, {Op::Enter, t2}},
         {{"TempTrackbarCell2", -400}, {t2, "-45"}, {"tbSentBankAvgTemp", "5"}}},
        {"21 + Enter and 21 + leave both give 210",
         {{Op::Type, t2, "21"}, {Op::Enter, t2}, {Op::Type, "tbTemp3", "21"}, {Op::Leave}},
         {{"TempTrackbarCell2", 210}, {"TempTrackbarCell3", 210}}},
        {"a temperature slider move shows whole degrees",
         {{Op::Move, "TempTrackbarCell1", {}, 205}},
         {{"TempTrackbarCell1", 205}, {"tbTemp1", "20"}, {"tbSentBankAvgTemp", "20.125"}}},
        {"the answer's refresh shows the exact temperature",
         {{Op::Move, "TempTrackbarCell1", {}, 205}, {Op::Answer}},
         {{"tbTemp1", "20.5"}}},
        {"a refused text, left behind, keeps the field out of the refresh",
         {{Op::Move, "TempTrackbarCell1", {}, 205}, {Op::Answer}, {Op::Type, "tbTemp1", "20.50"}, {Op::Enter, "tbTemp1"},
          {Op::Leave}, {Op::Answer}},
         {{"TempTrackbarCell1", 205}, {"tbTemp1", "20.50"}}},
        {"abc + leave: the current keeps its value and the field keeps abc through answers",
         {{Op::Move, "CurrentTrackbar", {}, 12}, {Op::Type, cur, "abc"}, {Op::Leave}, {Op::Answer}, {Op::Answer}},
         {{"CurrentTrackbar", 12}, {cur, "abc"}, {"tbSentBankCurrent", "12"}}},
        {"abc is replaced once a valid number is applied there and the field is left",
         {{Op::Type, cur, "abc"}, {Op::Leave}, {Op::Type, cur, "-600"}, {Op::Leave}, {Op::Answer}},
         {{"CurrentTrackbar", -500}, {cur, "-500"}}},
        {"current: Enter clamps and keeps the typed text; Edit all cells does not apply to it",
         {{Op::EditAll, {}, {}, 1}, {Op::Type, cur, "600"}, {Op::Enter, cur}},
         {{"CurrentTrackbar", 500}, {cur, "600"}, {"tbSentBankCurrent", "500"}, {"mVTrackbarCell1", 3300}}},
        {"a non-integer Enter changes nothing, not even Sent BMS Info",
         {{Op::Type, v1, "3.5"}, {Op::Enter, v1}},
         {{"mVTrackbarCell1", 3300}, {v1, "3.5"}, {"tbSentBankVoltage", "13.2"}}},
        {"a number beyond 32 bits is refused like a non-integer",
         {{Op::Type, v1, "99999999999"}, {Op::Enter, v1}, {Op::Type, t2, "300000000"}, {Op::Enter, t2}},
         {{"mVTrackbarCell1", 3300}, {"TempTrackbarCell2", 200}}},
        {"Edit all cells: moving cell 2's temperature slider moves all sixteen",
         {{Op::EditAll, {}, {}, 1}, {Op::Move, "TempTrackbarCell2", {}, 300}},
         allCells("TempTrackbarCell%1", 300, "tbTemp%1", "30") + std::vector<Expect>{{"tbSentBankAvgTemp", "30"}}},
        {"Edit all cells: Enter sets all sixteen voltages; leaving afterwards changes only that cell",
         {{Op::EditAll, {}, {}, 1}, {Op::Type, v1, "3500"}, {Op::Enter, v1}, {Op::Type, v3, "3600"},
          {Op::Leave}},
         {{"mVTrackbarCell1", 3500},
          {v1, "3500"},
          {"mVTrackbarCell16", 3500},
          {"tbCell16Voltage", "3500"},
          {"mVTrackbarCell3", 3600},
          {v3, "3600"},
          {"mVTrackbarCell6", 3500},
          {"tbSentBankVoltage", "14"}}},
        {"Edit all cells: a clamped Enter corrects every field, the typed one too",
         {{Op::EditAll, {}, {}, 1}, {Op::Type, t2, "95"}, {Op::Enter, t2}},
         allCells("TempTrackbarCell%1", 800, "tbTemp%1", "80")},
        {"Edit all cells off again: a move is one cell's",
         {{Op::EditAll, {}, {}, 1}, {Op::EditAll, {}, {}, 0}, {Op::Move, "mVTrackbarCell2", {}, 3000}},
         {{"mVTrackbarCell2", 3000}, {"tbCell2Voltage", "3000"}, {"mVTrackbarCell1", 3300}, {v1, "3300"}}},
        {"Reset Cells with Edit all cells on sets the fixed defaults",
         {{Op::EditAll, {}, {}, 1}, {Op::Move, "mVTrackbarCell1", {}, 3900}, {Op::Move, "TempTrackbarCell4", {}, -100},
          {Op::Move, "CurrentTrackbar", {}, -250}, {Op::Reset}},
         allCells("mVTrackbarCell%1", 3300, "tbCell%1Voltage", "3300") +
             allCells("TempTrackbarCell%1", 200, "tbTemp%1", "20") +
             std::vector<Expect>{{"CurrentTrackbar", 0}, {cur, "0"}, {"tbSentBankVoltage", "13.2"},
                                 {"tbSentBankCurrent", "0"}, {"tbSentBankAvgTemp", "20"},
                                 {"CbEditAll", 1}}},
        {"8 cells at 3300 mV read 26.4 V; seven at 20.0 and one at 30.0 degC average 21.25",
         {{Op::Preset, {}, {}, 6}, {Op::Move, "TempTrackbarCell8", {}, 300}},
         {{"tbSentBankVoltage", "26.4"}, {"tbSentBankAvgTemp", "21.25"}, {"tbTemp8", "30"}}},
        {"any key typed recomputes Sent BMS Info for the preset shown",
         {{Op::Preset, {}, {}, 11}, {Op::Type, v1, "1"}},
         {{"tbSentBankVoltage", "52.8"}, {"tbSentBankAvgTemp", "20"}}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tab and pseudo-terminal for each case, so no slider, refused text or unread byte
        // carries over.
        Tab t;
        // Begins with an answered info query, as the conversation with a BMS does. The four
        // records it waits for match preset 0.
        t.bms.askInfo(4);
        for (const Step& s : c.steps)
            run(t, s);
        for (const Expect& e : c.expect) {
            SCOPED_TRACE(e.name.toStdString());
            if (const int* value = std::get_if<int>(&e.v)) {
                // The check box is looked up directly and first, because slider() would record a
                // failure for a name that is no slider.
                if (auto* box = t.page->findChild<QCheckBox*>(e.name)) {
                    EXPECT_EQ(box->isChecked(), *value != 0);
                } else if (QSlider* s = t.slider(e.name)) {
                    EXPECT_EQ(s->value(), *value);
                }
            } else if (QLineEdit* f = t.field(e.name)) {
                EXPECT_EQ(f->text(), std::get<QString>(e.v));
            }
        }
    }
}

// What goes on the wire follows the sliders, not the typed texts.
TEST(BmsTesterTab, AnswerCarriesTheSliderValues)
{
    // Cells 1 to 4 cover four situations: a value set to the default, a text applied by leaving, a
    // slider at its minimum, and a typed text that is never applied.
    Tab t;
    t.slider("CurrentTrackbar")->setValue(12);
    t.slider("mVTrackbarCell1")->setValue(3300);
    t.slider("TempTrackbarCell1")->setValue(250);
    t.type("tbCell2Voltage", "3700"); // typed, not applied: not sent
    t.slider("mVTrackbarCell3")->setValue(1800);
    t.slider("mVTrackbarCell4")->setValue(4000);
    // The focus has to move before cell 4 is typed into, and cell 4 must keep it afterwards:
    // leaving that field would apply 2000 and the last expectation of 4000 would fail.
    t.leave(); // applies 3700 to cell 2
    t.type("tbCell4Voltage", "2000"); // typed but neither Enter nor leave

    ASSERT_EQ(t.bms.askInfo(4).size(), BmsPeer::infoAnswerSize(4));
    const Bytes answer = t.bms.askMeasurements(4);
    ASSERT_EQ(answer.size(), BmsPeer::measurementAnswerSize(4));
    // The answer repeats the 26-byte query header between the preamble and the first record.
    const size_t first = preambleSize + 26;
    const int expectMv[] = {3300, 3700, 1800, 4000};
    for (int c = 0; c < 4; ++c) {
        const uint8_t* r = answer.data() + first + 12 * static_cast<size_t>(c);
        SCOPED_TRACE(c);
        EXPECT_EQ(r[2], c + 1);
        // The low 12 bits hold the millivolts above 1000, so 1800 is sent as 800 and 4000 as 3000.
        EXPECT_EQ(static_cast<int>(bus::getU32(r + 4) & 0xFFF), expectMv[c] - 1000);
        // The upper 20 bits hold the signed current in milliamperes, hence the signed read before
        // the shift. 12 A gives 12000 in each of the four records.
        EXPECT_EQ(bus::getI32(r + 4) >> 12, 12000);
    }
    // 25.0 degC and 12 A, the worked example: FC 08 EE 02 and 40 1F.
    EXPECT_EQ(Bytes(answer.begin() + first + 4, answer.begin() + first + 10),
              (Bytes{0xFC, 0x08, 0xEE, 0x02, 0x40, 0x1F}));
}

// ---- presets, firmware, battery count, hidden tools ----

bool rowShown(const Tab& t, int row)
{
    // Both flags are kept so that a mixed row can be told from a hidden one: after the loop one of
    // them must still hold, or some of the 28 controls disagree.
    bool all = true, none = true;
    for (int n = row * 4 + 1; n <= row * 4 + 4; ++n) {
        const QString s = QString::number(n);
        for (QWidget* w : std::initializer_list<QWidget*>{
                 t.w<QGroupBox>("Cell" + s + "GroupBox"), t.slider("mVTrackbarCell" + s), t.slider("TempTrackbarCell" + s),
                 t.field("tbCell" + s + "Voltage"), t.field("tbTemp" + s), t.w<QLabel>("mVCell" + s + "Label"),
                 t.w<QLabel>("TempCell" + s + "Label")}) {
            // isVisible also depends on the parents, so this works only because Tab has shown the
            // host.
            all = all && w->isVisible();
            none = none && !w->isVisible();
        }
    }
    EXPECT_TRUE(all || none) << "row " << row << " is half shown";
    return all;
}

TEST(BmsTesterTab, PresetLayoutAndNotice)
{
    Tab t;
    auto* presets = t.w<QComboBox>("cbBatteryPresets");
    // The first showing sets up preset 0 with nothing selected and nothing sent.
    EXPECT_EQ(presets->currentIndex(), -1);
    // The box shows the text of the first preset although its index is -1, so picking position 0
    // later still counts as a change.
    EXPECT_EQ(presets->currentText(), "Korvane Battery 12,8V/100Ah\t(0xA602)");
    EXPECT_EQ(presets->count(), 13);
    EXPECT_EQ(t.w<QLabel>("SeriesParallelLabel")->text(), "Capacity: 100 Ah");
    EXPECT_TRUE(rowShown(t, 0));
    EXPECT_FALSE(rowShown(t, 1));
    // Waits 100 ms for a single byte; nothing may arrive, since setting up the first preset is not
    // a choice made by the user.
    EXPECT_TRUE(t.pty.read(1, 100ms).empty());

    // 3999 differs from the default and from the slider's limits, so a reset or a clamp during the
    // preset changes would be noticed at the end.
    t.slider("mVTrackbarCell9")->setValue(3999); // a hidden cell keeps its value

    struct PresetCase {
        int position;
        const char* capacity;
        const char* cellType;
        std::array<bool, 4> rows;
    };
    // The order goes from 4 cells up to 8 and 16 and back to 4, so that rows are seen to appear
    // and to disappear again.
    const PresetCase cases[] = {
        {1, "Capacity: 105 Ah", "EVE LF105 - 105Ah1C", {true, false, false, false}},
        {6, "Capacity: 100 Ah", "Vision L36130200LFP-100Ah1C", {true, true, false, false}},
        {11, "Capacity: 100 Ah", "Vision L36130200LFP-100Ah1C", {true, true, true, true}},
        {0, "Capacity: 100 Ah", "Vision L36130200LFP-100Ah1C", {true, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        presets->setCurrentIndex(c.position);
        EXPECT_EQ(t.w<QLabel>("SeriesParallelLabel")->text(), c.capacity);
        EXPECT_EQ(t.field("tbCellType")->text(), c.cellType);
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(rowShown(t, r), c.rows[static_cast<size_t>(r)]) << "row " << r;
        for (int n = 1; n <= 16; ++n)
            EXPECT_EQ(t.w<QGroupBox>(QString("Cell%1GroupBox").arg(n))->title(), QString("Cell %1").arg(n));

        // Exactly one UPDATED_BATTERY_PRESET per change, behind the preamble.
        const Bytes sent = t.pty.read(preambleSize + 22, 2000ms);
        ASSERT_EQ(sent.size(), preambleSize + 22);
        EXPECT_EQ(Bytes(sent.begin(), sent.begin() + preambleSize), Bytes(preambleSize, 0));
        EXPECT_EQ(Bytes(sent.begin() + preambleSize, sent.end()), bus::updatedBatteryPreset());
        EXPECT_EQ(sent[preambleSize + 1], 0x31);
        EXPECT_EQ(sent[preambleSize + 3], 16);
        EXPECT_TRUE(t.pty.read(1, 50ms).empty());
    }
    EXPECT_EQ(t.slider("mVTrackbarCell9")->value(), 3999);

    // The BMS sees the new model at its next info query: 0xA60E, serial ZR2200A60E1.
    presets->setCurrentIndex(1);
    // Clears the notice of this change off the line; otherwise the info answer read next would
    // begin with it.
    t.pty.read(preambleSize + 22, 2000ms);
    const Bytes info = t.bms.askInfo(4);
    ASSERT_EQ(info.size(), BmsPeer::infoAnswerSize(4));
    const uint8_t* rec = info.data() + preambleSize + 22;
    // The serial takes bytes 4 to 14 of the record, without a terminator, so the length is given.
    // The capacity at byte 18 is the 105 of the label checked before.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + 4), 11), "ZR2200A60E1");
    EXPECT_EQ(bus::getU16(rec + 16), 0xA60E);
    EXPECT_EQ(bus::getU16(rec + 18), 105);
}

TEST(BmsTesterTab, BatteryCountEnterRule)
{
    struct CountCase {
        const char* typed;
        const char* both; // tbNumBat and tbSentBMSInfoBattInParallel afterwards; null: unchanged
    };
    // 12 is cut to 10, while -2 passes, so the cut works on the upper side only. "2a" is no
    // number: the typed text stays and the sent count keeps its initial "1".
    const CountCase cases[] = {{"12", "10"}, {"3", "3"}, {"-2", "-2"}, {"2a", nullptr}, {"10", "10"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // A fresh tab for each text, so that the null case can rely on the sent count still being
        // "1".
        Tab t;
        QLineEdit* numBat = t.field("tbNumBat");
        numBat->setFocus(Qt::MouseFocusReason);
        numBat->selectAll();
        QTest::keyClicks(numBat, c.typed);
        QTest::keyClick(numBat, Qt::Key_Return);
        EXPECT_EQ(numBat->text(), c.both ? c.both : c.typed);
        EXPECT_EQ(t.field("tbSentBMSInfoBattInParallel")->text(), c.both ? c.both : "1");
    }
}

TEST(BmsTesterTab, BankAnswersWithTheCountTheFieldHolds)
{
    Tab t;
    t.w<QComboBox>("cbBatteryPresets")->setCurrentIndex(11); // 16 cells
    // Takes the preset notice off the line before the info answer is measured.
    t.pty.read(preambleSize + 22, 2000ms);

    // Typed, no Enter: the responder reads the text at each request, caps it
    // at 10 and writes "10" back.
    QLineEdit* numBat = t.field("tbNumBat");
    numBat->setText("12");
    // The text says 12, but the cap makes it 10 batteries of 16 cells, so 160 records are
    // expected.
    const Bytes info = t.bms.askInfo(160);
    ASSERT_EQ(info.size(), BmsPeer::infoAnswerSize(160));
    // Byte 14 is the last character of the serial, '0' plus the battery number. The first battery
    // ends in '1'; the tenth gives '0' + 10, which is ':'. Record 159 is the last cell of that
    // battery.
    EXPECT_EQ(info[preambleSize + 22 + 159 * 32 + 14], ':');
    ASSERT_TRUE(waitFor([&] { return numBat->text() == "10"; }, 2000));
    EXPECT_EQ(t.field("tbSentBMSInfoBattInParallel")->text(), "10");

    numBat->setText("2");
    // Two batteries of 16 cells give 32 records. No info query comes in between, which shows that
    // the measurement answer reads the field as well.
    const Bytes meas = t.bms.askMeasurements(32);
    ASSERT_EQ(meas.size(), BmsPeer::measurementAnswerSize(32));
    ASSERT_TRUE(waitFor([&] { return t.field("tbSentBMSInfoBattInParallel")->text() == "2"; }, 2000));
}

TEST(BmsTesterTab, ReceivedBmsInfoAndFirmwareDefault)
{
    Tab t;
    auto* fw = t.w<QComboBox>("cbFwVersion");
    // Nothing is selected until the first info query has been handled; then the third entry
    // becomes the choice.
    EXPECT_EQ(fw->currentIndex(), -1);
    ASSERT_EQ(t.bms.askInfo(4).size(), BmsPeer::infoAnswerSize(4));
    ASSERT_TRUE(waitFor([&] { return fw->currentIndex() == 2; }, 2000));
    EXPECT_EQ(fw->currentText(), "v1.02");
    EXPECT_EQ(t.field("tbBmsPid")->text(), "E4A3");
    // Eleven characters are taken by length, because the serial is not treated as a terminated
    // string.
    EXPECT_EQ(t.field("tbBmsSerial")->text(), QString::fromLatin1(bus::settings::masterSerial.data(), 11));

    struct Reading {
        int16_t current;
        uint16_t voltage;
        const char* currentText;
        const char* voltageText;
    };
    // Both raw values are tenths. -125 keeps its sign as "-12.5", 12345 checks the group
    // separator, and 130 shows that a trailing zero is dropped.
    for (const Reading& r : {Reading{-125, 132, "-12.5", "13.2"}, Reading{12345, 130, "1,234.5", "13"}}) {
        SCOPED_TRACE(r.currentText);
        const Bytes a = t.bms.ask(BmsPeer::measurementQuery(4, r.current, r.voltage), BmsPeer::measurementAnswerSize(4));
        ASSERT_EQ(a.size(), BmsPeer::measurementAnswerSize(4));
        ASSERT_TRUE(waitFor([&] { return t.field("tbBmsCurrent")->text() == r.currentText; }, 2000));
        EXPECT_EQ(t.field("tbBmsVoltage")->text(), r.voltageText);
    }
    // Status word and setpoint of any BMS; what the bits mean only the
    // simulated BMS tells.
    EXPECT_EQ(t.field("tbBmsStatus")->text(), "0000");
    // 3300 is the setpoint that measurementQuery puts into its header.
    EXPECT_EQ(t.field("tbBmsSetpoint")->text(), "3300");
    EXPECT_FALSE(t.w<QLabel>("lbSimBmsRules")->isVisible());
    // A measurement query without request slots gets no answer but is shown.
    t.pty.write(BmsPeer::measurementQuery(0, -5, 250));
    // The display is waited for because there is no answer to wait on. 250 and -5 are tenths again
    // and differ from the earlier readings, so the change must come from this query.
    ASSERT_TRUE(waitFor([&] { return t.field("tbBmsVoltage")->text() == "25"; }, 2000));
    EXPECT_EQ(t.field("tbBmsCurrent")->text(), "-0.5");
    EXPECT_TRUE(t.pty.read(1, 100ms).empty());
}

TEST(BmsTesterTab, ShowsTheSimulatedBmsRules)
{
    AppContext ctx;
    ctx.state.bConnectionTab = false;
    ctx.state.bBatteryMode = true;
    QWidget host;
    host.resize(885, 800);
    auto* page = new BmsTesterPage(ctx, &host);
    page->firstShown();
    host.show();

    sim::Config cfg;
    cfg.role = sim::Role::Bms;
    // A period of 50 ms makes the simulated BMS ask often, which keeps the waits below short.
    // Role, period and wiring are set before the port is opened.
    cfg.bmsPeriodUs = 50'000;
    ports::simulation::setConfig(cfg);
    ports::simulation::setWiring(sim::Role::Bms);
    ASSERT_TRUE(openOn(ctx, ports::simulatedPortName.toStdString()));

    auto* rules = page->findChild<QLabel*>("lbSimBmsRules");
    auto* status = page->findChild<QLineEdit*>("tbBmsStatus");
    // The label must be visible and carry the verdict: for a BMS that is not simulated it stays
    // hidden. The long limit only matters on failure, as waitFor ends once the condition holds.
    ASSERT_TRUE(waitFor([&] { return rules->isVisible() && rules->text().contains("Now: all well."); }, 10000))
        << rules->text().toStdString();
    EXPECT_TRUE(rules->text().contains("spread more than 20 mV")) << rules->text().toStdString();

    // A cell over its upper limit: the BMS's alarm, in words and in the word.
    page->findChild<QSlider*>("mVTrackbarCell2")->setValue(4000);
    ASSERT_TRUE(waitFor([&] { return rules->text().contains("a cell over its upper limit"); }, 10000))
        << rules->text().toStdString();
    // Masked because moving one cell to 4000 may raise other conditions too, such as the spread
    // between cells; only this bit is required.
    EXPECT_EQ(status->text().toInt(nullptr, 16) & sim::bmsStatusCellHigh, sim::bmsStatusCellHigh);
    // Called while the page still exists: at the end of the scope host and page go first and ctx
    // after them.
    ctx.shutdown();
}

TEST(BmsTesterTab, ModeSwitchKeepsAChosenFirmware)
{
    Tab t;
    auto* fw = t.w<QComboBox>("cbFwVersion");
    t.page->selectDefaultFirmware();
    EXPECT_EQ(fw->currentText(), "v1.02");
    // Position 0 differs from the default, so the second call would visibly change it if it did
    // more than fill an empty choice.
    fw->setCurrentIndex(0);
    t.page->selectDefaultFirmware();
    EXPECT_EQ(fw->currentIndex(), 0);
}

TEST(BmsTesterTab, RiskyToolsAreHidden)
{
    Tab t;
    const char* hidden[] = {"tbCellType", "label1", "nrOfBatteriesLabel", "tbNumBat", "Max16BattLabel", "label39",
                            "tbSentBMSInfoBattInParallel"};
    const char* kept[] = {"cbBatteryPresets", "cbFwVersion", "label70", "SeriesParallelLabel", "CbEditAll",
                          "btnResetCells", "tbSentBankVoltage", "tbBmsSerial", "CurrentTrackbar", "tbBatCurrent"};
    // The controls are first shown to be visible, since otherwise the check after hiding would
    // prove nothing. The second list guards against hiding too much.
    for (const char* name : hidden)
        EXPECT_TRUE(t.w<QWidget>(name)->isVisible()) << name;
    t.page->hideRiskyTools();
    for (const char* name : hidden)
        EXPECT_FALSE(t.w<QWidget>(name)->isVisible()) << name;
    for (const char* name : kept)
        EXPECT_TRUE(t.w<QWidget>(name)->isVisible()) << name;
}

TEST(BmsTesterTab, InitialTextsAndNames)
{
    // Built without firstShown and without showing the host, so these are the constructor's
    // values: the capacity has no number yet and the titles read "Cell1", which a preset change
    // turns into "Cell 1".
    AppContext ctx;
    QWidget host;
    auto* page = new BmsTesterPage(ctx, &host);
    auto text = [&](const char* name) { return page->findChild<QLineEdit*>(name)->text(); };
    EXPECT_EQ(text("tbSentBankVoltage"), "13.2");
    EXPECT_EQ(text("tbSentBankCurrent"), "0");
    EXPECT_EQ(text("tbSentBankAvgTemp"), "20");
    EXPECT_EQ(text("tbSentBMSInfoBattInParallel"), "1");
    EXPECT_EQ(text("tbNumBat"), "1");
    EXPECT_EQ(page->findChild<QLabel*>("SeriesParallelLabel")->text(), "Capacity: - Ah");
    for (int n = 1; n <= 16; ++n) {
        SCOPED_TRACE(n);
        const QString s = QString::number(n);
        EXPECT_EQ(page->findChild<QGroupBox*>("Cell" + s + "GroupBox")->title(), "Cell" + s);
        // The temporary byte array lives to the end of the full expression, so the pointer that
        // text() gets is valid during the call.
        EXPECT_EQ(text(("tbCell" + s + "Voltage").toUtf8()), "3300");
        EXPECT_EQ(text(("tbTemp" + s).toUtf8()), "20");
        EXPECT_EQ(page->findChild<QSlider*>("mVTrackbarCell" + s)->maximum(), 4000);
        EXPECT_EQ(page->findChild<QSlider*>("TempTrackbarCell" + s)->minimum(), -400);
        EXPECT_EQ(page->findChild<QLabel*>("TempCell" + s + "Label")->text(), QString::fromUtf8("\u00B0C"));
    }
    auto* current = page->findChild<QSlider*>("CurrentTrackbar");
    EXPECT_EQ(current->minimum(), -500);
    EXPECT_EQ(current->maximum(), 500);
    for (const char* name : {"groupBox2", "GroupboxSentBMSInfo", "groupBox4", "groupBox9", "BatteryPresetsLabel",
                             "label22", "label23", "labelDischarge", "labelCharge"})
        EXPECT_NE(page->findChild<QWidget*>(name), nullptr) << name;
    // Cell groups 1-4 make the first row of the grid, 1, 5, 9, 13 the first column.
    auto pos = [&](int n) { return page->findChild<QGroupBox*>(QString("Cell%1GroupBox").arg(n))->pos(); };
    // With four groups to a row, 1 and 4 share a height, and 1 and 13 share a left edge.
    EXPECT_EQ(pos(1).y(), pos(4).y());
    EXPECT_LT(pos(1).x(), pos(2).x());
    EXPECT_EQ(pos(1).x(), pos(13).x());
    EXPECT_LT(pos(9).y(), pos(13).y());
}

// Preset notices written from the window never land inside an answer the
// port thread is writing.
TEST(BmsTesterTab, NoticesNeverInterleaveWithAnswers)
{
    Tab t;
    std::atomic<bool> stop{false};
    Bytes received;
    std::mutex m;
    // Reads all the time, so that a full terminal buffer cannot hold up the writers while the main
    // thread is busy changing presets.
    std::thread reader([&] {
        while (!stop) {
            const Bytes b = t.pty.read(0, 5ms);
            // The lock is taken after the blocking read. Once the thread has been joined,
            // `received` is read without it.
            std::lock_guard lock(m);
            received.insert(received.end(), b.begin(), b.end());
        }
    });
    auto* presets = t.w<QComboBox>("cbBatteryPresets");
    int queries = 0;
    for (int i = 0; i < 40; ++i) {
        // The query is sent without waiting for its answer, and the preset changes right behind
        // it, so a notice and an answer compete for the line.
        t.pty.write(BmsPeer::infoQuery());
        ++queries;
        // 5 and 13 share no factor, so consecutive steps land on different positions: 0, 5, 10, 2,
        // 7 and so on.
        presets->setCurrentIndex((i * 5) % 13);
        QCoreApplication::processEvents();
    }
    t.ctx.link.sync();
    // Gives the reader time to collect the last bytes before it is told to stop.
    pump(300);
    stop = true;
    reader.join();

    // Every frame must be whole: zero preamble bytes, then a notice (22
    // bytes) or an info answer (the query, then records up to the last).
    int answers = 0, notices = 0;
    size_t i = 0;
    while (i < received.size()) {
        // Zeros are skipped only between frames, because i is moved on by whole frames and records
        // once one has been recognised.
        if (received[i] == 0) {
            ++i;
            continue;
        }
        ASSERT_EQ(received[i], 0xAA) << "at " << i;
        ASSERT_LE(i + 22, received.size());
        // The checksum over a frame that includes its own checksum byte comes out as 0. A notice
        // written into the middle of an answer would break this or one of the record checks below.
        ASSERT_EQ(bus::getCRC(&received[i], 22), 0) << "at " << i;
        const uint8_t code = received[i + 1];
        i += 22;
        if (code == 0x31) {
            ++notices;
            continue;
        }
        ASSERT_EQ(code, 0x01);
        ++answers;
        // An answer has at least one record here. Byte 30 is non-zero while another follows, so
        // the length is taken from the data and not from the preset, which changes all the time.
        for (bool more = true; more;) {
            ASSERT_LE(i + 32, received.size());
            ASSERT_EQ(received[i], 1) << "at " << i;
            ASSERT_EQ(bus::getCRC(&received[i], 32), 0) << "at " << i;
            more = received[i + 30] != 0;
            i += 32;
        }
    }
    // One answer for each query, although the loop never waited for one.
    EXPECT_EQ(answers, queries);
    EXPECT_GE(notices, 30); // repeated positions send nothing
}

// The page may go while the BMS keeps asking: the batch being answered is
// finished, later bytes are dropped, and nothing is left for the port thread
// to trip over.
TEST(BmsTesterTab, PageGoesWhileTheBmsTalks)
{
    Tab t;
    std::atomic<bool> stop{false};
    std::atomic<size_t> answered{0};
    // The BMS asks every millisecond and takes in whatever comes back.
    std::thread bms([&] {
        while (!stop) {
            t.pty.write(BmsPeer::infoQuery());
            std::this_thread::sleep_for(1ms);
        }
    });
    // Drains in a second thread, so that the port thread can go on writing while the other one
    // keeps asking.
    std::thread drain([&] {
        while (!stop)
            answered += t.pty.read(0, 2ms).size();
    });
    // Waits for the volume of ten answers, so that the page is deleted in the middle of a running
    // conversation and not before it began.
    ASSERT_TRUE(waitFor([&] { return answered >= 10 * BmsPeer::infoAnswerSize(4); }, 3000));
    delete t.page;
    // The deleted page has taken itself off its parent's list of children, so the host will not
    // delete it again.
    t.page = nullptr;
    pump(30);
    stop = true;
    // Both threads end before the terminal is used here, since they would take or add bytes of
    // their own.
    bms.join();
    drain.join();
    t.ctx.link.sync();
    t.pty.read(0, 50ms); // whatever was answered before

    // The silence checked next must come from the missing page, so the port has to be shown open.
    ASSERT_TRUE(t.ctx.link.isOpen());
    t.pty.write(BmsPeer::infoQuery());
    EXPECT_TRUE(t.pty.read(1, 200ms).empty());
}

} // namespace

int main(int argc, char** argv)
{
    // Widgets need the application object, so it is created before a test can run.
    QApplication app(argc, argv);
    // Expected texts use '.' decimals and ',' groups.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
