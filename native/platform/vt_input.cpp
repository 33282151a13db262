// Terminal bytes to console input records: UTF-8, control keys, CSI and SS3 keys, SGR
// mouse reports and cursor-position reports.
#include "vt_input.h"

#include <cstring>

namespace dulm {

bool RecordQueue::push(const InputRecord &rec) {
    if (count_ == kCapacity) return false;
    items_[(head_ + count_) % kCapacity] = rec;
    ++count_;
    return true;
}

bool RecordQueue::pop(InputRecord *out) {
    if (count_ == 0) return false;
    *out = items_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return true;
}

namespace {

constexpr uint16_t kReplacement = 0xFFFD;
constexpr int kMaxParams = 8;
constexpr int kParamLimit = 1000000;
constexpr int16_t kWheelDelta = 120;
constexpr int kMaxCoord = 32767;
constexpr int kFirstModifier = 2;  // the modifier parameter of a key: 1 + the modifier bits
constexpr int kLastModifier = 16;

// Virtual key of a printable ASCII character (letters and digits; 0 for the rest).
uint16_t ascii_virtual_key(uint8_t b) {
    if (b >= 'a' && b <= 'z') return (uint16_t)(b - 'a' + 'A');
    if ((b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return b;
    if (b == ' ') return kVkSpace;
    return 0;
}

// Keys of the CSI "n ~" form, by n.
uint16_t tilde_key(int n) {
    switch (n) {
        case 1: case 7: return kVkHome;
        case 2: return kVkInsert;
        case 3: return kVkDelete;
        case 4: case 8: return kVkEnd;
        case 5: return kVkPrior;
        case 6: return kVkNext;
        case 11: case 12: case 13: case 14: case 15: return (uint16_t)(kVkF1 + (n - 11));
        case 17: case 18: case 19: case 20: case 21: return (uint16_t)(kVkF1 + 5 + (n - 17));
        case 23: case 24: return (uint16_t)(kVkF1 + 10 + (n - 23));
        // F13 to F20 of the VT220 numbering (rxvt and the Linux console send them).
        case 25: case 26: return (uint16_t)(kVkF1 + 12 + (n - 25));
        case 28: case 29: return (uint16_t)(kVkF1 + 14 + (n - 28));
        case 31: case 32: case 33: case 34: return (uint16_t)(kVkF1 + 16 + (n - 31));
        default: return 0;
    }
}

// Keys given by a final letter alone (CSI and SS3 alike).
uint16_t letter_key(uint8_t final) {
    switch (final) {
        case 'A': return kVkUp;
        case 'B': return kVkDown;
        case 'C': return kVkRight;
        case 'D': return kVkLeft;
        case 'H': return kVkHome;
        case 'F': return kVkEnd;
        case 'P': return kVkF1;
        case 'Q': return (uint16_t)(kVkF1 + 1);
        case 'R': return (uint16_t)(kVkF1 + 2);
        case 'S': return (uint16_t)(kVkF1 + 3);
        case 'E': case 'G': return kVkClear;  // the keypad's centre key
        default: return 0;
    }
}

// Keys of CSI sequences only: rxvt's shifted arrows.
uint16_t csi_letter_key(uint8_t final) {
    switch (final) {
        case 'a': return kVkUp;
        case 'b': return kVkDown;
        case 'c': return kVkRight;
        case 'd': return kVkLeft;
        default: return letter_key(final);
    }
}

// Keys of SS3 sequences only: the keypad's corner keys in application mode, and rxvt's
// arrows with Control (as CSI "1;5" and a letter, the modifier is not recorded).
uint16_t ss3_letter_key(uint8_t final) {
    switch (final) {
        case 'a': return kVkUp;
        case 'b': return kVkDown;
        case 'c': return kVkRight;
        case 'd': return kVkLeft;
        case 'w': return kVkHome;
        case 'y': return kVkPrior;
        case 'q': return kVkEnd;
        case 's': return kVkNext;
        case 'u': return kVkClear;
        default: return letter_key(final);
    }
}

// The finals of the "n ~" form: "~", and rxvt's "$" (shift), "^" (control) and "@" (both).
bool is_tilde_final(uint8_t final) {
    return final == '~' || final == '$' || final == '^' || final == '@';
}

int clamp_coord(int one_based) {
    int v = one_based - 1;
    if (v < 0) return 0;
    return v > kMaxCoord ? kMaxCoord : v;
}

InputRecord mouse_record(int x, int y, uint32_t state, uint32_t control, uint32_t flags) {
    InputRecord rec{};
    rec.kind = RecordKind::Mouse;
    rec.mouse.x = (int16_t)x;
    rec.mouse.y = (int16_t)y;
    rec.mouse.button_state = state;
    rec.mouse.control_state = control;
    rec.mouse.event_flags = flags;
    return rec;
}

}  // namespace

void VtDecoder::reset() {
    const bool utf8 = utf8_;
    *this = VtDecoder();
    utf8_ = utf8;
}

bool VtDecoder::take_cursor_report(CursorReportRecord *out) {
    if (report_count_ == 0) return false;
    if (out) *out = reports_[report_head_];
    report_head_ = (report_head_ + 1) % kKeptReports;
    --report_count_;
    return true;
}

void VtDecoder::emit_key(uint16_t vk, uint16_t unit, uint32_t control, RecordQueue &out) {
    InputRecord rec{};
    rec.kind = RecordKind::Key;
    rec.key.key_down = 1;
    rec.key.repeat_count = 1;
    rec.key.virtual_key = vk;
    rec.key.unit = unit;
    rec.key.control_state = control;
    out.push(rec);
}

void VtDecoder::emit_code_point(uint32_t cp, RecordQueue &out) {
    if (cp < 0x10000) {
        emit_key(0, (uint16_t)cp, 0, out);
        return;
    }
    uint32_t v = cp - 0x10000;
    emit_key(0, (uint16_t)(0xD800 + (v >> 10)), 0, out);
    emit_key(0, (uint16_t)(0xDC00 + (v & 0x3FF)), 0, out);
}

void VtDecoder::feed(const uint8_t *data, size_t len, uint64_t now_ms, RecordQueue &out) {
    // A sequence whose time ran out before these bytes came is finished first, so an ESC
    // typed alone is not merged with the next key.
    if (pending() && len > 0 && now_ms >= deadline_ms()) flush(out);
    now_ms_ = now_ms;
    for (size_t i = 0; i < len; ++i) {
        uint8_t b = data[i];
        switch (state_) {
            case State::Ground: ground(b, out); break;
            case State::Utf8: utf8(b, out); break;
            case State::Esc: esc(b, out); break;
            case State::Csi: csi(b, out); break;
            case State::Ss3: ss3(b, out); break;
        }
    }
    if (len > 0) last_byte_ms_ = now_ms;
}

void VtDecoder::continue_pending(uint64_t now_ms) {
    if (pending()) last_byte_ms_ = now_ms;
}

void VtDecoder::flush(RecordQueue &out) {
    switch (state_) {
        case State::Ground: break;
        case State::Utf8: emit_key(0, kReplacement, 0, out); break;
        case State::Esc: emit_key(kVkEscape, 0x1B, 0, out); break;
        case State::Csi:  // "ESC [" alone is the character "["; a longer start is dropped
            if (seq_len_ == 0 && !seq_overflow_) emit_key(0, '[', 0, out);
            break;
        case State::Ss3:
            if (seq_len_ == 0) emit_key(ascii_virtual_key('O'), 'O', kShift, out);
            break;
    }
    state_ = State::Ground;
}

void VtDecoder::ground(uint8_t b, RecordQueue &out) {
    if (b == 0x1B) {
        state_ = State::Esc;
    } else if (b == 0x0D) {
        emit_key(kVkReturn, 13, 0, out);
    } else if (b == 0x09) {
        emit_key(kVkTab, 9, 0, out);
    } else if (b == 0x08 || b == 0x7F) {
        emit_key(kVkBack, 8, 0, out);
    } else if (b == 0x00) {
        // Ctrl with space or "@": no character to report.
    } else if (b <= 26) {
        emit_key((uint16_t)('A' + b - 1), b, kLeftCtrl, out);
    } else if (b < 0x20) {
        emit_key(0, b, kLeftCtrl, out);
    } else if (b < 0x80) {
        emit_key(ascii_virtual_key(b), b, (b >= 'A' && b <= 'Z') ? kShift : 0, out);
    } else if (!utf8_) {
        if (b >= 0xA0) emit_key(0, b, 0, out);
    } else if (b >= 0xC2 && b <= 0xDF) {
        start_utf8(b & 0x1F, 0x80, 1);
    } else if (b >= 0xE0 && b <= 0xEF) {
        start_utf8(b & 0x0F, 0x800, 2);
    } else if (b >= 0xF0 && b <= 0xF4) {
        start_utf8(b & 0x07, 0x10000, 3);
    } else {
        emit_key(0, kReplacement, 0, out);  // stray continuation or impossible lead byte
    }
}

void VtDecoder::start_utf8(uint32_t bits, uint32_t min, int need) {
    state_ = State::Utf8;
    cp_ = bits;
    cp_min_ = min;
    need_ = need;
}

void VtDecoder::utf8(uint8_t b, RecordQueue &out) {
    if ((b & 0xC0) != 0x80) {
        // The sequence broke off: it becomes one replacement and the byte starts anew.
        state_ = State::Ground;
        emit_key(0, kReplacement, 0, out);
        ground(b, out);
        return;
    }
    cp_ = (cp_ << 6) | (b & 0x3F);
    if (--need_ > 0) return;
    state_ = State::Ground;
    bool bad = cp_ < cp_min_ || cp_ > 0x10FFFF || (cp_ >= 0xD800 && cp_ <= 0xDFFF);
    if (bad) {
        emit_key(0, kReplacement, 0, out);
    } else {
        emit_code_point(cp_, out);
    }
}

void VtDecoder::esc(uint8_t b, RecordQueue &out) {
    if (b == '[') {
        state_ = State::Csi;
        seq_len_ = 0;
        seq_overflow_ = false;
    } else if (b == 'O') {
        state_ = State::Ss3;
        seq_len_ = 0;
    } else if (b == 0x1B) {
        emit_key(kVkEscape, 0x1B, 0, out);  // the first ESC was alone; the second waits
    } else {
        // ESC and a character (Alt held): the character itself.
        state_ = State::Ground;
        ground(b, out);
    }
}

void VtDecoder::csi(uint8_t b, RecordQueue &out) {
    if (b == '[' && seq_len_ == 0 && !seq_overflow_) {
        seq_[seq_len_++] = '[';  // the Linux console's "ESC [ [ A" to "ESC [ [ E"
        return;
    }
    if (b == '$' && rxvt_shifted_key()) {
        state_ = State::Ground;
        csi_final(b, out);
        return;
    }
    if (b >= 0x40 && b <= 0x7E) {
        state_ = State::Ground;
        csi_final(b, out);
    } else if (b >= 0x20 && b <= 0x3F) {
        if (seq_len_ < kMaxSeq) {
            seq_[seq_len_++] = (char)b;
        } else {
            seq_overflow_ = true;
        }
    } else {
        // Not part of a sequence: drop what was collected and take the byte afresh.
        state_ = State::Ground;
        ground(b, out);
    }
}

void VtDecoder::ss3(uint8_t b, RecordQueue &out) {
    if ((b >= '0' && b <= '9') || b == ';') {
        ++seq_len_;  // modifier parameters are ignored
        return;
    }
    state_ = State::Ground;
    if (b == 'M') {
        emit_key(kVkReturn, 13, 0, out);  // the keypad's Enter
    } else if (b >= 0x40 && b <= 0x7E) {
        uint16_t vk = ss3_letter_key(b);
        if (vk) emit_key(vk, 0, 0, out);
    } else {
        ground(b, out);
    }
}

// "$" ends a sequence only as rxvt's shifted keys send it: after a number alone. Anywhere
// else it is an intermediate byte, as the standard form has it.
bool VtDecoder::rxvt_shifted_key() const {
    if (seq_len_ == 0 || seq_overflow_) return false;
    for (size_t i = 0; i < seq_len_; ++i) {
        if (seq_[i] < '0' || seq_[i] > '9') return false;
    }
    return true;
}

void VtDecoder::csi_final(uint8_t final, RecordQueue &out) {
    if (seq_overflow_) return;
    if (seq_len_ == 1 && seq_[0] == '[') {
        if (final >= 'A' && final <= 'E') emit_key((uint16_t)(kVkF1 + (final - 'A')), 0, 0, out);
        return;
    }
    size_t i = 0;
    char prefix = 0;
    if (seq_len_ > 0 && (seq_[0] == '<' || seq_[0] == '=' || seq_[0] == '>' || seq_[0] == '?')) {
        prefix = seq_[i++];
    }
    int params[kMaxParams] = {};
    int count = 0;
    bool any = false;
    for (; i < seq_len_; ++i) {
        char c = seq_[i];
        if (c >= '0' && c <= '9') {
            if (count < kMaxParams && params[count] < kParamLimit) {
                params[count] = params[count] * 10 + (c - '0');
            }
            any = true;
        } else if (c == ';' || c == ':') {
            ++count;
            any = true;
        } else {
            return;  // intermediates or a misplaced prefix: nothing we report
        }
    }
    if (any) ++count;
    if (count > kMaxParams) count = kMaxParams;

    if (prefix == '<' && (final == 'M' || final == 'm')) {
        mouse_report(params, count, final == 'm', out);
        return;
    }
    if (prefix) return;
    // "ESC [ 1 ; m R" with a modifier value m is F3 held with modifiers (as xterm sends
    // it), unless a cursor request is outstanding: then it is the report of row 1.
    const bool modified_f3 = final == 'R' && count == 2 && params[0] == 1 &&
                             params[1] >= kFirstModifier && params[1] <= kLastModifier;
    if (final == 'R' && count == 2 && (!modified_f3 || report_expected_)) {
        cursor_report(params[0], params[1], out);
        return;
    }
    uint16_t vk = is_tilde_final(final) ? tilde_key(count > 0 ? params[0] : 0)
                                        : csi_letter_key(final);
    if (vk) {
        emit_key(vk, 0, 0, out);
    } else if (final == 'Z') {
        emit_key(kVkTab, 9, kShift, out);  // back-tab: the console reports shift and tab
    }
}

void VtDecoder::cursor_report(int row, int col, RecordQueue &out) {
    InputRecord rec{};
    rec.kind = RecordKind::CursorReport;
    rec.cursor.row = row;
    rec.cursor.col = col;
    out.push(rec);
    if (report_count_ == kKeptReports) {  // the oldest kept report gives way
        report_head_ = (report_head_ + 1) % kKeptReports;
        --report_count_;
    }
    reports_[(report_head_ + report_count_++) % kKeptReports] = rec.cursor;
}

void VtDecoder::mouse_report(const int *params, int count, bool release, RecordQueue &out) {
    if (count < 3) return;
    int cb = params[0];
    int x = clamp_coord(params[1]);
    int y = clamp_coord(params[2]);
    uint32_t control = ((cb & 4) ? kShift : 0) | ((cb & 8) ? kLeftAlt : 0) | ((cb & 16) ? kLeftCtrl : 0);
    int low = cb & 3;

    if (cb & 64) {
        if (release || (cb & 128)) return;
        bool horizontal = low >= 2;
        int16_t delta = (low == 0 || low == 3) ? kWheelDelta : (int16_t)-kWheelDelta;
        uint32_t state = (held_ & 0xFFFF) | ((uint32_t)(uint16_t)delta << 16);
        out.push(mouse_record(x, y, state, control, horizontal ? kMouseHWheeled : kMouseWheeled));
        return;
    }

    uint32_t bit;
    if (cb & 128) {
        bit = low == 0 ? 0x8u : low == 1 ? 0x10u : 0u;
    } else {
        bit = low == 0 ? kButtonLeft : low == 1 ? kButtonMiddle : low == 2 ? kButtonRight : 0u;
    }

    if (cb & 32) {
        held_ = bit ? (held_ | bit) : 0;  // a move without buttons means none is held
        out.push(mouse_record(x, y, held_, control, kMouseMoved));
        return;
    }
    if (release) {
        held_ = bit ? (held_ & ~bit) : 0;
        out.push(mouse_record(x, y, held_, control, 0));
        return;
    }
    if (!bit) return;
    held_ |= bit;
    bool is_double = !last_press_was_double_ && bit == last_press_button_ && x == last_press_x_ &&
                     y == last_press_y_ && now_ms_ - last_press_ms_ <= kDoubleClickMs;
    last_press_button_ = bit;
    last_press_x_ = x;
    last_press_y_ = y;
    last_press_ms_ = now_ms_;
    last_press_was_double_ = is_double;
    out.push(mouse_record(x, y, held_, control, is_double ? kMouseDoubleClick : 0));
}

}  // namespace dulm
