// The terminal input decoder: keys, UTF-8, CSI/SS3, mouse reports, cursor reports,
// sequences split across reads, time-outs and random bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/vt_input.h"

using namespace dulm;

namespace {

// Checks the terminal decoder by turning each record into a short text and comparing lists of
// those texts. Bytes go through a Decoding into a VtDecoder, which pushes records to a queue; the
// queue is emptied after each call and the texts pile up in `out`. One table of byte strings
// serves both the whole-input test and the split-input test. The later tests cover what the table
// can't express: time, state kept between reads, reset, stored cursor reports, the queue's limit
// and random input.
std::string describe(const InputRecord &r) {
    char buf[96];
    switch (r.kind) {
        case RecordKind::Key:
            // A key release would print as "Kup ...", so an expected text starting with "K " also
            // checks that the record is a key press. The virtual key is decimal and the unit
            // hexadecimal: the letter a gives "K vk=65 u=0061".
            std::snprintf(buf, sizeof buf, "K%s vk=%u u=%04X", r.key.key_down ? "" : "up",
                          r.key.virtual_key, r.key.unit);
            break;
        case RecordKind::Mouse:
            std::snprintf(buf, sizeof buf, "M %d,%d s=%08X f=%u", r.mouse.x, r.mouse.y,
                          r.mouse.button_state, r.mouse.event_flags);
            break;
        case RecordKind::CursorReport:
            std::snprintf(buf, sizeof buf, "C %d,%d", r.cursor.row, r.cursor.col);
            break;
        default:
            std::snprintf(buf, sizeof buf, "other");
            break;
    }
    return buf;
}

// A decoder with its output queue, reading chunks at given times.
struct Decoding {
    VtDecoder decoder;
    std::unique_ptr<RecordQueue> queue = std::make_unique<RecordQueue>();
    // Texts of every record since the start or the last explicit clear. Tests index into it by
    // arrival order, so each feed() appends and none replaces.
    std::vector<std::string> out;

    void drain() {
        InputRecord r;
        while (queue->pop(&r)) out.push_back(describe(r));
    }
    // The default time of 0 for each read means that no time passes between chunks, so splitting a
    // sequence can't make its ESC time out. Tests about timing pass their own clock values.
    // Returning the object lets reads be chained in order.
    Decoding &feed(const std::string &bytes, uint64_t at_ms = 0) {
        decoder.feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), at_ms, *queue);
        drain();
        return *this;
    }
    // Ends the input: a sequence still incomplete is settled now instead of waiting for more
    // bytes. Without this call the rows "lone escape" and "cut short at the end" would lack their
    // last record.
    Decoding &flush() {
        decoder.flush(*queue);
        drain();
        return *this;
    }
};

// Uses a fresh decoder for each call, so held buttons, the last click and partial sequences can't
// leak from one row into the next.
std::vector<std::string> decode(const std::string &bytes) {
    Decoding d;
    d.feed(bytes).flush();
    return d.out;
}

struct Row {
    const char *name;
    // A std::string so that a row can hold a NUL byte, but then the length must be given, as in
    // std::string("\0", 1); a plain literal would end at the NUL. A hex escape also takes in every
    // hex digit after it, so an ESC written \x1b can't be followed directly by a letter from a to
    // f or a digit in the same literal.
    std::string bytes;
    std::vector<std::string> expected;
};

// Both table tests read these rows at time 0, so a row must hold for any split and can't depend on
// time. Two presses of one button in one cell, with a release between, would count as a double
// click here.
const std::vector<Row> &rows() {
    // How to work out expected texts. U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D,
    // give D83D and its lower ten, 0x200, give DE00. Mouse positions arrive counted from 1 and
    // leave counted from 0, so 10;5 becomes 9,4. A wheel step is +120 or -120 in the upper half of
    // `s`, hence 0078 or FF88, while the lower half keeps the held buttons. Button code 20 is 16 +
    // 4, two modifier bits over button 0, so it still reads as the left button.
    static const std::vector<Row> table = {
        // printable ASCII and controls
        {"letter", "a", {"K vk=65 u=0061"}},
        {"capital", "Z", {"K vk=90 u=005A"}},
        {"percent", "%", {"K vk=0 u=0025"}},
        {"enter", "\r", {"K vk=13 u=000D"}},
        {"tab", "\t", {"K vk=9 u=0009"}},
        {"backspace and delete", std::string("\x08\x7f"), {"K vk=8 u=0008", "K vk=8 u=0008"}},
        {"ctrl letters", "\x01\x03\x1a", {"K vk=65 u=0001", "K vk=67 u=0003", "K vk=90 u=001A"}},
        {"nul gives nothing", std::string("\0", 1), {}},
        // UTF-8
        {"two-byte", "\xC3\xA9", {"K vk=0 u=00E9"}},
        {"three-byte", "\xE2\x82\xAC", {"K vk=0 u=20AC"}},
        {"astral as a pair", "\xF0\x9F\x98\x80", {"K vk=0 u=D83D", "K vk=0 u=DE00"}},
        {"invalid lead", "\xFF", {"K vk=0 u=FFFD"}},
        {"stray continuation", "\x80", {"K vk=0 u=FFFD"}},
        {"broken sequence", "\xC3(", {"K vk=0 u=FFFD", "K vk=0 u=0028"}},
        {"overlong", "\xC0\x80", {"K vk=0 u=FFFD", "K vk=0 u=FFFD"}},
        {"encoded surrogate", "\xED\xA0\x80", {"K vk=0 u=FFFD"}},
        {"past the last code point", "\xF4\x90\x80\x80", {"K vk=0 u=FFFD"}},
        {"cut short at the end", "\xE2\x82", {"K vk=0 u=FFFD"}},
        // ESC
        {"lone escape", "\x1b", {"K vk=27 u=001B"}},
        {"two escapes", "\x1b\x1b", {"K vk=27 u=001B", "K vk=27 u=001B"}},
        {"escape and a letter", "\x1bx", {"K vk=88 u=0078"}},
        {"escape and a character", "\x1b\xC3\xA9", {"K vk=0 u=00E9"}},
        {"escape bracket alone", "\x1b[", {"K vk=0 u=005B"}},
        {"escape O alone", "\x1bO", {"K vk=79 u=004F"}},
        // CSI and SS3 keys
        {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D",
         {"K vk=38 u=0000", "K vk=40 u=0000", "K vk=39 u=0000", "K vk=37 u=0000"}},
        {"ss3 arrows", "\x1bOA\x1bOD", {"K vk=38 u=0000", "K vk=37 u=0000"}},
        {"home end", "\x1b[H\x1b[F\x1bOH\x1bOF",
         {"K vk=36 u=0000", "K vk=35 u=0000", "K vk=36 u=0000", "K vk=35 u=0000"}},
        {"tilde keys", "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[7~\x1b[8~",
         {"K vk=36 u=0000", "K vk=45 u=0000", "K vk=46 u=0000", "K vk=35 u=0000",
          "K vk=33 u=0000", "K vk=34 u=0000", "K vk=36 u=0000", "K vk=35 u=0000"}},
        {"F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS",
         {"K vk=112 u=0000", "K vk=113 u=0000", "K vk=114 u=0000", "K vk=115 u=0000"}},
        {"F1-F4 as CSI", "\x1b[P\x1b[Q\x1b[S", {"K vk=112 u=0000", "K vk=113 u=0000", "K vk=115 u=0000"}},
        {"F5-F12",
         "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
         {"K vk=116 u=0000", "K vk=117 u=0000", "K vk=118 u=0000", "K vk=119 u=0000",
          "K vk=120 u=0000", "K vk=121 u=0000", "K vk=122 u=0000", "K vk=123 u=0000"}},
        {"modifiers ignored", "\x1b[1;5A\x1b[3;2~\x1bO2P",
         {"K vk=38 u=0000", "K vk=46 u=0000", "K vk=112 u=0000"}},
        {"back-tab", "\x1b[Z", {"K vk=9 u=0009"}},
        {"Linux console F1-F5", "\x1b[[A\x1b[[B\x1b[[E",
         {"K vk=112 u=0000", "K vk=113 u=0000", "K vk=116 u=0000"}},
        {"Linux console form with another letter", "\x1b[[Fx", {"K vk=88 u=0078"}},
        {"F13-F20", "\x1b[25~\x1b[29~\x1b[34~",
         {"K vk=124 u=0000", "K vk=127 u=0000", "K vk=131 u=0000"}},
        {"rxvt shift, control and shifted arrows", "\x1b[3$\x1b[8^\x1b[2@\x1b[a\x1b[d",
         {"K vk=46 u=0000", "K vk=35 u=0000", "K vk=45 u=0000", "K vk=38 u=0000",
          "K vk=37 u=0000"}},
        {"rxvt control arrows as xterm's", "\x1bOa\x1bOb\x1bOc\x1bOd\x1b[1;5B",
         {"K vk=38 u=0000", "K vk=40 u=0000", "K vk=39 u=0000", "K vk=37 u=0000",
          "K vk=40 u=0000"}},
        {"a dollar sign after more than a number is no key", "\x1b[1;2$yq", {"K vk=81 u=0071"}},
        {"keypad keys", "\x1bOM\x1bOw\x1bOs\x1bOE\x1b[G",
         {"K vk=13 u=000D", "K vk=36 u=0000", "K vk=34 u=0000", "K vk=12 u=0000",
          "K vk=12 u=0000"}},
        {"F3 with modifiers is no cursor report", "\x1b[1;2R\x1b[1;16R",
         {"K vk=114 u=0000", "K vk=114 u=0000"}},
        {"unknown sequences swallowed", "\x1b[99~\x1b[?1;2c\x1b[>0;1;0c\x1b[I\x1bOx", {}},
        {"overlong sequence dropped", "\x1b[" + std::string(100, '1') + "Ab", {"K vk=66 u=0062"}},
        {"control inside a sequence", "\x1b[1\x03", {"K vk=67 u=0003"}},
        {"escape inside a sequence", "\x1b[1\x1b[B", {"K vk=40 u=0000"}},
        // cursor-position reports
        {"cursor report", "\x1b[12;40R", {"C 12,40"}},
        {"cursor report in row 1", "\x1b[1;1R\x1b[1;17R", {"C 1,1", "C 1,17"}},
        {"cursor report among keys", "x\x1b[5;6Ry", {"K vk=88 u=0078", "C 5,6", "K vk=89 u=0079"}},
        {"F3 with one parameter", "\x1b[1R", {"K vk=114 u=0000"}},
        // SGR mouse
        {"left press and release", "\x1b[<0;10;5M\x1b[<0;10;5m",
         {"M 9,4 s=00000001 f=0", "M 9,4 s=00000000 f=0"}},
        {"middle and right", "\x1b[<1;1;1M\x1b[<2;1;1M\x1b[<1;1;1m\x1b[<2;1;1m",
         {"M 0,0 s=00000004 f=0", "M 0,0 s=00000006 f=0", "M 0,0 s=00000002 f=0",
          "M 0,0 s=00000000 f=0"}},
        {"fourth and fifth buttons", "\x1b[<128;2;2M\x1b[<129;2;2M",
         {"M 1,1 s=00000008 f=0", "M 1,1 s=00000018 f=0"}},
        {"drag and move", "\x1b[<0;1;1M\x1b[<32;2;1M\x1b[<0;2;1m\x1b[<35;3;1M",
         {"M 0,0 s=00000001 f=0", "M 1,0 s=00000001 f=1", "M 1,0 s=00000000 f=0",
          "M 2,0 s=00000000 f=1"}},
        {"wheel", "\x1b[<64;4;4M\x1b[<65;4;4M\x1b[<66;4;4M\x1b[<67;4;4M",
         {"M 3,3 s=00780000 f=4", "M 3,3 s=FF880000 f=4", "M 3,3 s=FF880000 f=8",
          "M 3,3 s=00780000 f=8"}},
        {"wheel with a button held", "\x1b[<2;1;1M\x1b[<64;1;1M",
         {"M 0,0 s=00000002 f=0", "M 0,0 s=00780002 f=4"}},
        {"modifier bits kept out of the buttons", "\x1b[<20;1;1M", {"M 0,0 s=00000001 f=0"}},
        {"position zero clamped", "\x1b[<0;0;0M", {"M 0,0 s=00000001 f=0"}},
        {"short mouse report", "\x1b[<0;1M", {}},
    };
    return table;
}

TEST(VtDecoder, Table) {
    for (const Row &row : rows()) {
        EXPECT_EQ(decode(row.bytes), row.expected) << row.name;
    }
}

// Every row gives the same records however its bytes are split between reads.
TEST(VtDecoder, SplitAcrossReads) {
    for (const Row &row : rows()) {
        // Both parts are non-empty at each cut; a one-byte row skips this loop and is covered by
        // the bytewise run below.
        for (size_t cut = 1; cut < row.bytes.size(); ++cut) {
            Decoding d;
            d.feed(row.bytes.substr(0, cut)).feed(row.bytes.substr(cut)).flush();
            EXPECT_EQ(d.out, row.expected) << row.name << " cut at " << cut;
        }
        Decoding bytewise;
        // std::string(1, c) carries a NUL byte through as one real byte, which the row with a NUL
        // needs.
        for (char c : row.bytes) bytewise.feed(std::string(1, c));
        bytewise.flush();
        EXPECT_EQ(bytewise.out, row.expected) << row.name << " byte by byte";
    }
}

TEST(VtDecoder, EscapeWaitsForItsTimeOut) {
    Decoding d;
    d.feed("\x1b", 100);
    EXPECT_TRUE(d.decoder.pending());
    // The deadline counts from the time of the read that brought the ESC, here 100, not from zero.
    EXPECT_EQ(d.decoder.deadline_ms(), 100 + VtDecoder::kEscTimeoutMs);
    EXPECT_TRUE(d.out.empty());
    // Arriving in time, the rest of the sequence still belongs to it.
    d.feed("[A", 100 + VtDecoder::kEscTimeoutMs - 1);
    EXPECT_EQ(d.out, std::vector<std::string>{"K vk=38 u=0000"});
    EXPECT_FALSE(d.decoder.pending());

    // Arriving late, the ESC was a key of its own.
    Decoding late;
    late.feed("\x1b", 0).feed("[A", VtDecoder::kEscTimeoutMs + 5);
    // Once the ESC has become a key, "[" and "A" are ordinary characters, so three records come
    // out instead of one arrow. The extra parentheses keep the commas inside the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(late.out, (std::vector<std::string>{"K vk=27 u=001B", "K vk=0 u=005B",
                                                  "K vk=65 u=0041"}));
}

TEST(VtDecoder, DoubleClick) {
    const std::string press = "\x1b[<0;5;5M", release = "\x1b[<0;5;5m";
    struct Case {
        const char *name;
        std::string second_press;
        // Time of the second press; the first is at 0 and the release at 50. The interval runs
        // from press to press: one millisecond past the limit is too late, although it is less
        // than the limit after the release.
        uint64_t at_ms;
        uint32_t flags;
    } cases[] = {
        {"same cell in time", press, 300, 2},
        {"at the limit", press, VtDecoder::kDoubleClickMs, 2},
        {"too late", press, VtDecoder::kDoubleClickMs + 1, 0},
        {"another cell", "\x1b[<0;6;5M", 300, 0},
        {"another button", "\x1b[<2;5;5M", 300, 0},
    };
    for (const Case &c : cases) {
        Decoding d;
        d.feed(press, 0).feed(release, 50).feed(c.second_press, c.at_ms);
        // Press, release and second press give one record each. The assertion must come before
        // out[2] is read, as it leaves the test when the list is shorter.
        ASSERT_EQ(d.out.size(), 3u) << c.name;
        // Only the flags are compared, because position and button differ between the cases.
        EXPECT_NE(d.out[2].find(" f=" + std::to_string(c.flags)), std::string::npos)
            << c.name << ": " << d.out[2];
    }
    // A third click starts over.
    Decoding d;
    // The presses are the records at even indexes. The one at 20 completes a double click, and the
    // one at 40 is just as close to its predecessor yet counts as a first click again.
    d.feed(press, 0).feed(release, 10).feed(press, 20).feed(release, 30).feed(press, 40);
    EXPECT_EQ(d.out[2], "M 4,4 s=00000001 f=2");
    EXPECT_EQ(d.out[4], "M 4,4 s=00000001 f=0");
}

TEST(VtDecoder, ResetForgetsPartialsAndButtons) {
    Decoding d;
    // Leaves two kinds of state behind: a left button held down and a sequence cut after its first
    // parameter.
    d.feed("\x1b[<0;1;1M\x1b[1;");
    d.decoder.reset();
    EXPECT_FALSE(d.decoder.pending());
    // Without the reset, "A" would finish the cut sequence as an arrow key, and the wheel record
    // would carry the left button as s=00780001.
    d.feed("A\x1b[<64;1;1M");
    EXPECT_EQ(d.out.back(), "M 0,0 s=00780000 f=4");  // the held left button is forgotten
    EXPECT_EQ(d.out[1], "K vk=65 u=0041");
}

TEST(VtDecoder, KeepsTheNewestCursorReports) {
    Decoding d;
    // For i = 1 the bytes are ESC [ 1 ; 2 R, which is F3 with a modifier while no report is
    // expected. Reports therefore start at row 2: nine arrive, and the eight newest, rows 3 to 10,
    // can be taken, oldest first.
    for (int i = 1; i <= 10; ++i) d.feed("\x1b[" + std::to_string(i) + ";" + std::to_string(i * 2) + "R");
    EXPECT_EQ(d.out.size(), 10u);  // each is also a record
    CursorReportRecord r;
    for (int i = 3; i <= 10; ++i) {
        ASSERT_TRUE(d.decoder.take_cursor_report(&r));
        EXPECT_EQ(r.row, i);
        EXPECT_EQ(r.col, i * 2);
    }
    EXPECT_FALSE(d.decoder.take_cursor_report(&r));
    // Column 1 is outside the modifier range, so this is a report even when none is expected, and
    // the reset has something to discard.
    d.feed("\x1b[1;1R");
    d.decoder.reset();
    EXPECT_FALSE(d.decoder.take_cursor_report(&r));
}

// rxvt's Control with an arrow (SS3 and a lower-case letter) gives the very record that
// xterm's spelling (CSI "1;5" and the letter) gives, field by field.
TEST(VtDecoder, ControlArrowsOfBothSpellingsGiveTheSameRecord) {
    const struct {
        const char *rxvt, *xterm;
    } pairs[] = {{"\x1bOa", "\x1b[1;5A"}, {"\x1bOb", "\x1b[1;5B"},
                 {"\x1bOc", "\x1b[1;5C"}, {"\x1bOd", "\x1b[1;5D"}};
    // Decodes without a flush, so the sequence must be complete at its last byte. It uses EXPECT
    // because the ASSERT macros return no value and can't stand in a function that returns a
    // record; the zeroed record is what comes back if none was queued. substr(1) keeps the raw ESC
    // out of the failure message.
    auto only_record = [](const std::string &bytes) {
        VtDecoder decoder;
        auto queue = std::make_unique<RecordQueue>();
        decoder.feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), 0, *queue);
        InputRecord r{};
        EXPECT_TRUE(queue->pop(&r)) << "a record for " << bytes.substr(1);
        InputRecord more;
        EXPECT_FALSE(queue->pop(&more)) << "one record for " << bytes.substr(1);
        return r;
    };
    for (const auto &p : pairs) {
        SCOPED_TRACE(std::string(p.rxvt + 1));
        const InputRecord a = only_record(p.rxvt), b = only_record(p.xterm);
        ASSERT_EQ(a.kind, RecordKind::Key);
        ASSERT_EQ(b.kind, RecordKind::Key);
        // The fields are compared one by one because describe() leaves out the repeat count, scan
        // code and control state, where the two spellings could differ unnoticed.
        EXPECT_EQ(a.key.key_down, b.key.key_down);
        EXPECT_EQ(a.key.repeat_count, b.key.repeat_count);
        EXPECT_EQ(a.key.virtual_key, b.key.virtual_key);
        EXPECT_EQ(a.key.virtual_scan, b.key.virtual_scan);
        EXPECT_EQ(a.key.unit, b.key.unit);
        EXPECT_EQ(a.key.control_state, b.key.control_state);
    }
}

// While a cursor request is outstanding, "ESC [ 1 ; m R" is the report of row 1; before
// and after, F3 held with modifiers. Nothing else changes meaning.
TEST(VtDecoder, AnExpectedReportFromRowOneIsNoKey) {
    // Second parameters 2 to 16 can be modifiers, so 5 and 16 are ambiguous in row 1 but 17 is
    // not. The last three sequences read the same in both modes: an arrow, F3 with a single
    // parameter, and a report from row 7.
    const std::string bytes = "\x1b[1;5R\x1b[1;16R\x1b[1;17R\x1b[1;5A\x1b[1R\x1b[7;2R";
    const std::vector<std::string> as_keys = {"K vk=114 u=0000", "K vk=114 u=0000", "C 1,17",
                                              "K vk=38 u=0000", "K vk=114 u=0000", "C 7,2"};
    const std::vector<std::string> as_reports = {"C 1,5", "C 1,16", "C 1,17",
                                                 "K vk=38 u=0000", "K vk=114 u=0000", "C 7,2"};
    EXPECT_EQ(decode(bytes), as_keys);
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
        Decoding d;
        // One call covers both ambiguous reports in the input: the expectation stays on after the
        // first arrives, until it is switched off or reset.
        d.decoder.expect_cursor_report(true);
        d.feed(bytes.substr(0, cut)).feed(bytes.substr(cut)).flush();
        EXPECT_EQ(d.out, as_reports) << "cut at " << cut;
    }
    Decoding reports;
    reports.decoder.expect_cursor_report(true);
    reports.feed(bytes).flush();
    EXPECT_EQ(reports.out, as_reports);
    CursorReportRecord r;
    ASSERT_TRUE(reports.decoder.take_cursor_report(&r));
    EXPECT_EQ(r.row, 1);
    EXPECT_EQ(r.col, 5);
    reports.decoder.expect_cursor_report(false);
    // Clears only the collected texts; the decoder itself carries on, which shows that switching
    // the expectation off is enough to bring the keys back.
    reports.out.clear();
    reports.feed(bytes).flush();
    EXPECT_EQ(reports.out, as_keys);
    reports.decoder.expect_cursor_report(true);
    reports.decoder.reset();
    reports.out.clear();
    reports.feed(bytes).flush();
    EXPECT_EQ(reports.out, as_keys) << "a reset forgets the expectation";
}

TEST(VtDecoder, RecordQueueKeepsOrderAndRefusesWhenFull) {
    auto q = std::make_unique<RecordQueue>();
    InputRecord r{};
    r.kind = RecordKind::Key;
    for (size_t i = 0; i < RecordQueue::kCapacity; ++i) {
        // Numbers the records so that order can be checked on the way out. The same cast is used
        // when comparing, so the test holds even if the index exceeds 16 bits.
        r.key.unit = (uint16_t)i;
        ASSERT_TRUE(q->push(r));
    }
    // A full queue turns away the new record rather than dropping an old one; the loop below still
    // finds number 0 first.
    EXPECT_FALSE(q->push(r));
    InputRecord got;
    for (size_t i = 0; i < RecordQueue::kCapacity; ++i) {
        ASSERT_TRUE(q->pop(&got));
        EXPECT_EQ(got.key.unit, (uint16_t)i);
    }
    EXPECT_FALSE(q->pop(&got));
}

// Random bytes in random slices: no fault, well-formed records, and the decoder always
// recovers for the next key.
TEST(VtDecoder, RandomBytes) {
    // The fixed seed, with plain remainders instead of library distributions, gives the same bytes
    // on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    const std::string alphabet = "\x1b[O<;0123456789MmR~ABCDHFPQS\xC3\xA9\xF0\x9F\x80\xFF\r\t";
    for (int round = 0; round < 300; ++round) {
        VtDecoder decoder;
        auto q = std::make_unique<RecordQueue>();
        uint64_t now = 0;
        for (int chunk = 0; chunk < 20; ++chunk) {
            std::string bytes;
            size_t len = rng() % 40;
            for (size_t i = 0; i < len; ++i) {
                // About a third of the bytes are arbitrary; the others come from pieces of real
                // sequences, so that many inputs get deep into the decoder instead of failing at
                // the first byte.
                bytes += (rng() % 3 == 0) ? (char)(rng() & 0xFF) : alphabet[rng() % alphabet.size()];
            }
            // The clock stands still or moves up to 79 ms, and never goes back.
            now += rng() % 80;
            decoder.feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), now, *q);
            // The queue was emptied after the previous chunk, so its size counts this call alone.
            // The extra 1 leaves room for a record owed to earlier bytes, such as a held ESC that
            // has timed out; for an empty chunk the bound is exactly 1.
            ASSERT_LE(q->size(), bytes.size() * VtDecoder::kMaxRecordsPerByte + 1);
            InputRecord r;
            // Starts afresh for each chunk, so both halves of a pair must come out of the same
            // feed() call.
            bool high_open = false;
            while (q->pop(&r)) {
                ASSERT_TRUE(r.kind == RecordKind::Key || r.kind == RecordKind::Mouse ||
                            r.kind == RecordKind::CursorReport);
                if (r.kind == RecordKind::Mouse) {
                    EXPECT_GE(r.mouse.x, 0);
                    EXPECT_GE(r.mouse.y, 0);
                }
                if (r.kind == RecordKind::Key) {
                    bool high = r.key.unit >= 0xD800 && r.key.unit <= 0xDBFF;
                    bool low = r.key.unit >= 0xDC00 && r.key.unit <= 0xDFFF;
                    // Catches both faults at once: a low half without a high one before it, and a
                    // high half followed by a key that is not its low half.
                    EXPECT_EQ(low, high_open) << "surrogates come in pairs";
                    high_open = high;
                }
            }
            EXPECT_FALSE(high_open);
        }
        // Settles whatever the random bytes left unfinished and throws those records away, so that
        // the single "a" below must give exactly one record.
        decoder.flush(*q);
        q->clear();
        const uint8_t a = 'a';
        decoder.feed(&a, 1, now + 1000, *q);
        InputRecord r;
        ASSERT_TRUE(q->pop(&r));
        EXPECT_EQ(describe(r), "K vk=65 u=0061");
        EXPECT_TRUE(q->empty());
    }
}

}  // namespace
