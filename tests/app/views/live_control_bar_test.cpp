// The ticket cell in both editions: buttons, state and detail lines, highlight.
#include "app/views/live_control_bar.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/ui/theme.h"
#include "tests/support/chinese_interface.h"

namespace tarvo::views {
namespace {

using core::TicketServerState;

class TicketControlBarTest : public testing::ChineseInterfaceTest {};

// Turns a label's style sheet back into the name of its palette entry, so that expectations do not
// repeat colour values. The current palette is searched in the listed order and the first match
// wins. An unmatched sheet comes back behind a question mark, so a failed check prints it.
QString colour_token_of(const QLabel* label) {
    const QString sheet = label->styleSheet();
    for (const char* token : {"success", "warning", "danger", "text_secondary"}) {
        if (sheet == QStringLiteral("color: ") + ui::palette().value(QString::fromLatin1(token)) + QStringLiteral(";"))
            return QString::fromLatin1(token);
    }
    return QStringLiteral("? ") + sheet;
}

TEST_F(TicketControlBarTest, InternalEditionFreshCell) {
    TicketControlBar cell(nullptr, true);
    EXPECT_EQ(cell.objectName(), QStringLiteral("ticketControlCell"));
    EXPECT_EQ(cell.minimumHeight(), 118);
    EXPECT_EQ(cell.title_label->text(), QStringLiteral("票根管理"));
    EXPECT_EQ(cell.state_label->text(), QStringLiteral("状态未知"));
    EXPECT_EQ(colour_token_of(cell.state_label), QStringLiteral("warning"));
    EXPECT_EQ(cell.toc_label->text(), QStringLiteral("登录后可使用票根功能"));
    EXPECT_EQ(colour_token_of(cell.toc_label), QStringLiteral("warning"));
    EXPECT_EQ(cell.ticket_btn->text(), QStringLiteral("同步票根状态"));
    // Synchronising needs a signed-in account, so a fresh cell cannot start it yet.
    EXPECT_FALSE(cell.ticket_btn->isEnabled());
    // The cell is never shown, so isVisible would be false for every child; isHidden tells whether
    // the button itself was hidden.
    EXPECT_TRUE(cell.end_btn->isHidden());
    EXPECT_TRUE(cell.qr_btn->isHidden());
    EXPECT_FALSE(cell.property("ticketActive").toBool());
    EXPECT_EQ(cell.state(), TicketServerState::UNKNOWN);
}

// Every state against the access that enables its buttons (S script, A signed in, E entitled).
TEST_F(TicketControlBarTest, StatesByAccess) {
    struct Row {
        TicketServerState state;
        bool script, signed_in;
        // No value means that the answer on the account's rights is still outstanding; buttons
        // that need the right treat it like a refusal.
        std::optional<bool> entitled;
        const char* button;
        bool button_enabled;
        // Ending needs less than starting: in ACTIVE a signed-in account may end the issue without
        // the ticket right, but a signed-out one may not. In CLOSING the button stays in view,
        // disabled, as a progress display.
        bool end_shown, end_enabled;
        // Compared only when the end button is shown; in the other rows the value has no effect.
        const char* end_text;
        const char* state_text;
        const char* state_colour;
        bool highlight;
    } rows[] = {
        {TicketServerState::SYNCING, true, true, true, "正在同步…", false, false, false, "结束发放", "同步中", "warning", false},
        {TicketServerState::OPENING, true, true, true, "正在提交…", false, false, false, "结束发放", "提交中", "warning", false},
        {TicketServerState::CLOSING, true, true, true, "管理票根发放", false, true, false, "正在结束…", "正在结束", "warning", false},
        {TicketServerState::ACTIVE, true, true, true, "管理票根发放", true, true, true, "结束发放", "● 发放中", "success", true},
        {TicketServerState::ACTIVE, true, true, false, "管理票根发放", false, true, true, "结束发放", "● 发放中", "success", true},
        {TicketServerState::ACTIVE, true, true, std::nullopt, "管理票根发放", false, true, true, "结束发放", "● 发放中", "success", true},
        {TicketServerState::ACTIVE, true, false, true, "管理票根发放", false, true, false, "结束发放", "● 发放中", "success", true},
        {TicketServerState::INACTIVE, true, true, true, "开启票根发放", true, false, false, "结束发放", "未发放", "text_secondary", false},
        {TicketServerState::INACTIVE, false, true, true, "开启票根发放", false, false, false, "结束发放", "未发放", "text_secondary", false},
        {TicketServerState::UNKNOWN, false, true, true, "同步票根状态", true, false, false, "结束发放", "状态未知", "warning", false},
        {TicketServerState::UNKNOWN, true, true, std::nullopt, "同步票根状态", false, false, false, "结束发放", "状态未知", "warning", false},
    };
    int n = 0;
    for (const Row& row : rows) {
        ++n;
        // A new cell for each row, so no access or state carries over from the row before.
        TicketControlBar cell(nullptr, true);
        cell.set_script_available(row.script);
        cell.set_access_state(row.signed_in, row.entitled);
        cell.apply_state(row.state);
        EXPECT_EQ(cell.ticket_btn->text(), QString::fromUtf8(row.button)) << n;
        EXPECT_EQ(cell.ticket_btn->isEnabled(), row.button_enabled) << n;
        EXPECT_EQ(!cell.end_btn->isHidden(), row.end_shown) << n;
        EXPECT_EQ(cell.end_btn->isEnabled(), row.end_enabled) << n;
        if (row.end_shown) {
            EXPECT_EQ(cell.end_btn->text(), QString::fromUtf8(row.end_text)) << n;
        }
        EXPECT_EQ(cell.state_label->text(), QString::fromUtf8(row.state_text)) << n;
        EXPECT_EQ(colour_token_of(cell.state_label), QString::fromLatin1(row.state_colour)) << n;
        EXPECT_EQ(cell.property("ticketActive").toBool(), row.highlight) << n;
        // The tile is drawn in the warning colours only while issuing runs.
        cell.resize(320, 170);
        // grab() paints the widget into a pixmap without showing it.
        const QImage image = cell.grab().toImage();
        // The probe has to hit plain fill, so it sits close to the left edge at half height: y is
        // 85 in a picture 170 high.
        const QColor fill = image.pixelColor(7, image.height() / 2);
        EXPECT_EQ(fill, ui::color(row.highlight ? QStringLiteral("warning_soft") : QStringLiteral("chrome_tile")))
            << n << " " << fill.name().toStdString();
    }
}

TEST_F(TicketControlBarTest, DetailLineFollowsAccessBeforeTheServerText) {
    TicketControlBar cell(nullptr, true);
    // The server's text is stored although nobody is signed in, and it appears only once the
    // access checks below are passed.
    cell.set_toc_text(QStringLiteral("服务器：本场已发放 12 张"), QStringLiteral("ok"));
    EXPECT_EQ(cell.toc_label->text(), QStringLiteral("登录后可使用票根功能"));
    cell.set_access_state(true, std::nullopt);
    EXPECT_EQ(cell.toc_label->text(), QStringLiteral("正在确认账号权限…"));
    EXPECT_EQ(colour_token_of(cell.toc_label), QStringLiteral("warning"));
    cell.set_access_state(true, false);
    cell.apply_state(TicketServerState::ACTIVE);
    // The same refusal reads differently by state: while tickets are being issued the line adds
    // that the issue can still be ended.
    EXPECT_EQ(cell.toc_label->text(), QStringLiteral("当前账号无票根权限；仍可结束现有发放"));
    cell.apply_state(TicketServerState::INACTIVE);
    EXPECT_EQ(cell.toc_label->text(), QStringLiteral("当前账号未开通票根权限"));
    cell.set_access_state(true, true);
    // Nothing sets the text again here: the line sent while signed out was kept, and its "ok"
    // becomes the success colour.
    EXPECT_EQ(cell.toc_label->text(), QStringLiteral("服务器：本场已发放 12 张"));
    EXPECT_EQ(colour_token_of(cell.toc_label), QStringLiteral("success"));
    // With full access an empty server text leaves the line empty; no access hint takes its place.
    cell.set_toc_text(QString());
    EXPECT_EQ(cell.toc_label->text(), QString());
    // A console's refusal line stays until the next state is applied.
    cell.set_state_text(QStringLiteral("当前账号未开通票根权限"), QStringLiteral("warning"));
    EXPECT_EQ(cell.state_label->text(), QStringLiteral("当前账号未开通票根权限"));
    // The cell is already INACTIVE, so apply_state must rebuild the line even when the state does
    // not change, or the refusal would stay.
    cell.apply_state(TicketServerState::INACTIVE);
    EXPECT_EQ(cell.state_label->text(), QStringLiteral("未发放"));
}

TEST_F(TicketControlBarTest, EntryAddressIsTrimmedAndShowsTheQrButton) {
    // The address and its button follow the same rules in both editions.
    for (const bool internal : {true, false}) {
        TicketControlBar cell(nullptr, internal);
        // Blanks alone count as no address, so the button stays hidden.
        cell.set_entry_url(QStringLiteral("   "));
        EXPECT_TRUE(cell.entry_url().isEmpty());
        EXPECT_TRUE(cell.qr_btn->isHidden());
        cell.set_entry_url(QStringLiteral(" https://e.example/x \n"));
        EXPECT_EQ(cell.entry_url(), QStringLiteral("https://e.example/x"));
        EXPECT_FALSE(cell.qr_btn->isHidden());
        EXPECT_TRUE(cell.qr_btn->isEnabled());
        // Applying a state must leave the QR button alone; it depends on the address only.
        cell.apply_state(TicketServerState::SYNCING);
        EXPECT_FALSE(cell.qr_btn->isHidden()) << internal;
        cell.set_entry_url(QString());
        EXPECT_TRUE(cell.qr_btn->isHidden());
    }
}

TEST_F(TicketControlBarTest, ReleaseEditionKeepsOnlyTheDistributionButton) {
    // The second argument selects the edition; false leaves out ticket states, the end button and
    // the minimum height.
    TicketControlBar cell(nullptr, false);
    EXPECT_FALSE(cell.ticketing_enabled());
    EXPECT_EQ(cell.minimumHeight(), 0);
    EXPECT_EQ(cell.title_label->text(), QStringLiteral("票根"));
    EXPECT_TRUE(cell.state_label->isHidden());
    EXPECT_EQ(cell.ticket_btn->text(), QStringLiteral("发放票根"));
    EXPECT_TRUE(cell.ticket_btn->toolTip().isEmpty());
    EXPECT_EQ(cell.toc_label->text(), QStringLiteral("登录后可显示观众入口二维码"));
    EXPECT_EQ(colour_token_of(cell.toc_label), QStringLiteral("text_secondary"));
    QSignalSpy starts(&cell, &TicketControlBar::startRequested);
    // States that would change or lock the buttons in the internal edition must have no effect
    // here.
    for (const TicketServerState state : {TicketServerState::ACTIVE, TicketServerState::CLOSING, TicketServerState::SYNCING}) {
        cell.apply_state(state);
        EXPECT_TRUE(cell.ticket_btn->isEnabled());
        EXPECT_EQ(cell.ticket_btn->text(), QStringLiteral("发放票根"));
        EXPECT_TRUE(cell.end_btn->isHidden());
        EXPECT_TRUE(cell.state_label->isHidden());
        EXPECT_FALSE(cell.property("ticketActive").toBool());
        // click() does nothing on a disabled button, so the three emissions counted below also
        // show that it was usable in each state.
        cell.ticket_btn->click();
    }
    EXPECT_EQ(starts.count(), 3);
    // Signing in is enough in this edition: the missing ticket right is ignored, and the line
    // waits for the address.
    cell.set_access_state(true, false);
    EXPECT_EQ(cell.toc_label->text(), QStringLiteral("正在准备观众入口二维码…"));
    cell.set_toc_text(QStringLiteral("server text"));
    // Server text is not shown in this edition; the hint moves on only when the address arrives.
    EXPECT_EQ(cell.toc_label->text(), QStringLiteral("正在准备观众入口二维码…"));
    cell.set_entry_url(QStringLiteral("https://e.example/x"));
    EXPECT_EQ(cell.toc_label->text(), QStringLiteral("观众扫描二维码即可进入联机字幕"));
}

TEST_F(TicketControlBarTest, ButtonsOnlyEmitTheirRequests) {
    TicketControlBar cell(nullptr, true);
    // Access, address and state together make all three buttons usable; click() on a locked one
    // would emit nothing.
    cell.set_access_state(true, true);
    cell.set_entry_url(QStringLiteral("https://e.example/x"));
    cell.apply_state(TicketServerState::ACTIVE);
    QSignalSpy starts(&cell, &TicketControlBar::startRequested);
    QSignalSpy ends(&cell, &TicketControlBar::endRequested);
    QSignalSpy qrs(&cell, &TicketControlBar::qrRequested);
    cell.ticket_btn->click();
    cell.end_btn->click();
    // The first click leaves the button enabled, since the cell waits for its owner to apply a new
    // state; a second click therefore emits a second request.
    cell.end_btn->click();
    cell.qr_btn->click();
    EXPECT_EQ(starts.count(), 1);
    EXPECT_EQ(ends.count(), 2);
    EXPECT_EQ(qrs.count(), 1);
    // The requests leave the state alone: it changes through apply_state, not through a click.
    EXPECT_EQ(cell.state(), TicketServerState::ACTIVE);
}

}  // namespace
}  // namespace tarvo::views
