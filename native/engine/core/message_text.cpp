// Engine messages that show a caller-supplied name: the name is escaped and cut, so what
// reaches the terminal is plain text of a bounded length whatever the caller passed.
#include "core/message_text.h"

#include <cstdint>
#include <cstring>

#include "dulm.h"
#include "text/unicode_internal.h"

namespace dulm {
namespace {

// Room for every byte of the cut name escaped, the mark and the terminator.
constexpr size_t kEscapedSize = kMessageNameLimit * 4 + 4;

void put_escaped(char *out, size_t &at, const unsigned char *bytes, size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[at++] = '\\';
        out[at++] = 'x';
        out[at++] = kHex[bytes[i] >> 4];
        out[at++] = kHex[bytes[i] & 15];
    }
}

void escape_name(const char *name, char *out) {
    const auto *u = reinterpret_cast<const unsigned char *>(name);
    const size_t len = std::strlen(name);
    size_t at = 0, i = 0;
    while (i < len) {
        size_t n = unicode::valid_sequence_length(u + i, len - i);
        if (i + (n ? n : 1) > kMessageNameLimit) break;
        if (n == 0) {
            put_escaped(out, at, u + i, 1);
            i += 1;
            continue;
        }
        uint32_t cp = 0;
        dulm_utf8_decode(name + i, int(n), &cp);
        if (unicode::is_control(cp)) {
            put_escaped(out, at, u + i, n);
        } else {
            std::memcpy(out + at, name + i, n);
            at += n;
        }
        i += n;
    }
    if (i < len) {
        std::memcpy(out + at, "...", 3);
        at += 3;
    }
    out[at] = '\0';
}

}  // namespace

void message_with_name(const char *format, const char *name) {
    char shown[kEscapedSize];
    escape_name(name ? name : "", shown);
    dulm_message(format, shown);
}

}  // namespace dulm
