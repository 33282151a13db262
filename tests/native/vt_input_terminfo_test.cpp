// The terminal input decoder against the key strings of real terminal descriptions: every
// key that the xterm, tmux, screen, rxvt-unicode and linux entries name decodes as that key,
// alone and followed by a letter. The entries are read with infocmp where it is installed;
// the copy below, taken from the same database, is checked in every case.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/vt_input.h"

using namespace dulm;

namespace {

struct Entry {
    const char *terminal;
    const char *keys;  // the key capabilities as infocmp -1 prints them
};

const Entry kCopied[] = {
    {"xterm",
     R"(kDC=\E[3;2~, kEND=\E[1;2F, kHOM=\E[1;2H, kIC=\E[2;2~, kLFT=\E[1;2D, kNXT=\E[6;2~,
        kPRV=\E[5;2~, kRIT=\E[1;2C, ka1=\EOw, ka3=\EOy, kb2=\EOu, kbeg=\EOE, kbs=^?, kc1=\EOq,
        kc3=\EOs, kcbt=\E[Z, kcub1=\EOD, kcud1=\EOB, kcuf1=\EOC, kcuu1=\EOA, kdch1=\E[3~,
        kend=\EOF, kent=\EOM, kf1=\EOP, kf10=\E[21~, kf11=\E[23~, kf12=\E[24~, kf13=\E[1;2P,
        kf14=\E[1;2Q, kf15=\E[1;2R, kf16=\E[1;2S, kf17=\E[15;2~, kf18=\E[17;2~, kf19=\E[18;2~,
        kf2=\EOQ, kf20=\E[19;2~, kf21=\E[20;2~, kf22=\E[21;2~, kf23=\E[23;2~, kf24=\E[24;2~,
        kf25=\E[1;5P, kf26=\E[1;5Q, kf27=\E[1;5R, kf28=\E[1;5S, kf29=\E[15;5~, kf3=\EOR,
        kf30=\E[17;5~, kf31=\E[18;5~, kf32=\E[19;5~, kf33=\E[20;5~, kf34=\E[21;5~,
        kf35=\E[23;5~, kf36=\E[24;5~, kf37=\E[1;6P, kf38=\E[1;6Q, kf39=\E[1;6R, kf4=\EOS,
        kf40=\E[1;6S, kf41=\E[15;6~, kf42=\E[17;6~, kf43=\E[18;6~, kf44=\E[19;6~,
        kf45=\E[20;6~, kf46=\E[21;6~, kf47=\E[23;6~, kf48=\E[24;6~, kf49=\E[1;3P,
        kf5=\E[15~, kf50=\E[1;3Q, kf51=\E[1;3R, kf52=\E[1;3S, kf53=\E[15;3~, kf54=\E[17;3~,
        kf55=\E[18;3~, kf56=\E[19;3~, kf57=\E[20;3~, kf58=\E[21;3~, kf59=\E[23;3~,
        kf6=\E[17~, kf60=\E[24;3~, kf61=\E[1;4P, kf62=\E[1;4Q, kf63=\E[1;4R, kf7=\E[18~,
        kf8=\E[19~, kf9=\E[20~, khome=\EOH, kich1=\E[2~, kind=\E[1;2B, kmous=\E[<,
        knp=\E[6~, kpp=\E[5~, kri=\E[1;2A,)"},
    {"tmux",
     R"(kDC=\E[3;2~, kEND=\E[1;2F, kHOM=\E[1;2H, kIC=\E[2;2~, kLFT=\E[1;2D, kNXT=\E[6;2~,
        kPRV=\E[5;2~, kRIT=\E[1;2C, kbs=^?, kcbt=\E[Z, kcub1=\EOD, kcud1=\EOB, kcuf1=\EOC,
        kcuu1=\EOA, kdch1=\E[3~, kend=\E[4~, kf1=\EOP, kf10=\E[21~, kf11=\E[23~,
        kf12=\E[24~, kf13=\E[1;2P, kf14=\E[1;2Q, kf15=\E[1;2R, kf16=\E[1;2S, kf17=\E[15;2~,
        kf18=\E[17;2~, kf19=\E[18;2~, kf2=\EOQ, kf20=\E[19;2~, kf21=\E[20;2~,
        kf22=\E[21;2~, kf23=\E[23;2~, kf24=\E[24;2~, kf25=\E[1;5P, kf26=\E[1;5Q,
        kf27=\E[1;5R, kf28=\E[1;5S, kf29=\E[15;5~, kf3=\EOR, kf30=\E[17;5~, kf31=\E[18;5~,
        kf32=\E[19;5~, kf33=\E[20;5~, kf34=\E[21;5~, kf35=\E[23;5~, kf36=\E[24;5~,
        kf37=\E[1;6P, kf38=\E[1;6Q, kf39=\E[1;6R, kf4=\EOS, kf40=\E[1;6S, kf41=\E[15;6~,
        kf42=\E[17;6~, kf43=\E[18;6~, kf44=\E[19;6~, kf45=\E[20;6~, kf46=\E[21;6~,
        kf47=\E[23;6~, kf48=\E[24;6~, kf49=\E[1;3P, kf5=\E[15~, kf50=\E[1;3Q,
        kf51=\E[1;3R, kf52=\E[1;3S, kf53=\E[15;3~, kf54=\E[17;3~, kf55=\E[18;3~,
        kf56=\E[19;3~, kf57=\E[20;3~, kf58=\E[21;3~, kf59=\E[23;3~, kf6=\E[17~,
        kf60=\E[24;3~, kf61=\E[1;4P, kf62=\E[1;4Q, kf63=\E[1;4R, kf7=\E[18~, kf8=\E[19~,
        kf9=\E[20~, khome=\E[1~, kich1=\E[2~, kind=\E[1;2B, kmous=\E[M, knp=\E[6~,
        kpp=\E[5~, kri=\E[1;2A,)"},
    {"screen",
     R"(kbs=^?, kcbt=\E[Z, kcub1=\EOD, kcud1=\EOB, kcuf1=\EOC, kcuu1=\EOA, kdch1=\E[3~,
        kend=\E[4~, kf1=\EOP, kf10=\E[21~, kf11=\E[23~, kf12=\E[24~, kf2=\EOQ, kf3=\EOR,
        kf4=\EOS, kf5=\E[15~, kf6=\E[17~, kf7=\E[18~, kf8=\E[19~, kf9=\E[20~, khome=\E[1~,
        kich1=\E[2~, kmous=\E[M, knp=\E[6~, kpp=\E[5~,)"},
    {"rxvt-unicode",
     R"(kDC=\E[3$, kEND=\E[8$, kFND=\E[1$, kHOM=\E[7$, kIC=\E[2$, kLFT=\E[d, kNXT=\E[6$,
        kDN5=\EOb, kLFT5=\EOd, kPRV=\E[5$, kRIT=\E[c, kRIT5=\EOc, kUP5=\EOa, ka1=\EOw, ka3=\EOy, kb2=\EOu, kbs=^?, kc1=\EOq, kc3=\EOs,
        kcbt=\E[Z, kcub1=\E[D, kcud1=\E[B, kcuf1=\E[C, kcuu1=\E[A, kdch1=\E[3~, kel=\E[8\^,
        kend=\E[8~, kent=\EOM, kf1=\E[11~, kf10=\E[21~, kf11=\E[23~, kf12=\E[24~,
        kf13=\E[25~, kf14=\E[26~, kf15=\E[28~, kf16=\E[29~, kf17=\E[31~, kf18=\E[32~,
        kf19=\E[33~, kf2=\E[12~, kf20=\E[34~, kf3=\E[13~, kf4=\E[14~, kf5=\E[15~,
        kf6=\E[17~, kf7=\E[18~, kf8=\E[19~, kf9=\E[20~, kfnd=\E[1~, khome=\E[7~,
        kich1=\E[2~, kmous=\E[M, knp=\E[6~, kpp=\E[5~, kslt=\E[4~,)"},
    {"linux",
     R"(kb2=\E[G, kbs=^?, kcbt=\E^I, kcub1=\E[D, kcud1=\E[B, kcuf1=\E[C, kcuu1=\E[A,
        kdch1=\E[3~, kend=\E[4~, kf1=\E[[A, kf10=\E[21~, kf11=\E[23~, kf12=\E[24~,
        kf13=\E[25~, kf14=\E[26~, kf15=\E[28~, kf16=\E[29~, kf17=\E[31~, kf18=\E[32~,
        kf19=\E[33~, kf2=\E[[B, kf20=\E[34~, kf3=\E[[C, kf4=\E[[D, kf5=\E[[E, kf6=\E[17~,
        kf7=\E[18~, kf8=\E[19~, kf9=\E[20~, khome=\E[1~, kich1=\E[2~, kmous=\E[M,
        knp=\E[6~, kpp=\E[5~, kspd=^Z,)"},
};

using Keys = std::map<std::string, std::string>;  // capability name to the bytes it sends

// One terminfo string value: \E, ^X, backslash escapes and octal digits.
std::string unescape(const std::string &v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (c == '^' && i + 1 < v.size()) {
            char n = v[++i];
            out += n == '?' ? '\x7f' : char(n & 0x1f);
        } else if (c == '\\' && i + 1 < v.size()) {
            char n = v[++i];
            if (n == 'E' || n == 'e') {
                out += '\x1b';
            } else if (n >= '0' && n <= '7') {
                int value = 0;
                for (int k = 0; k < 3 && i < v.size() && v[i] >= '0' && v[i] <= '7'; ++k, ++i)
                    value = value * 8 + (v[i] - '0');
                --i;
                out += value == 0 ? '\x80' : char(value);  // \0 stands for a NUL byte
            } else {
                const std::string from = "nrtbfs", to = "\n\r\t\b\f ";
                size_t at = from.find(n);
                out += at == std::string::npos ? n : to[at];  // \^ \\ \, \: stand for themselves
            }
        } else {
            out += c;
        }
    }
    return out;
}

// The string capabilities of a key ("k" and a name, "=" and a value) out of infocmp text,
// whose fields end in unescaped commas.
Keys parse_keys(const std::string &text) {
    Keys keys;
    std::string field;
    auto take = [&] {
        size_t start = field.find_first_not_of(" \t\n");
        field = start == std::string::npos ? "" : field.substr(start);
        size_t eq = field.find('=');
        if (!field.empty() && field[0] == 'k' && eq != std::string::npos)
            keys[field.substr(0, eq)] = unescape(field.substr(eq + 1));
        field.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            field += text[i];
            field += text[++i];
        } else if (text[i] == ',' || text[i] == '\n') {
            take();
        } else {
            field += text[i];
        }
    }
    take();
    return keys;
}

// The entry as the installed database has it; empty when infocmp is missing or fails.
Keys installed_keys(const char *terminal) {
    std::string command = std::string("infocmp -1 ") + terminal + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    if (pclose(pipe) != 0) return {};
    // Only the capability lines, which start with a tab (the first line names the entry).
    std::string fields;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text[at] == '\t') fields += text.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return parse_keys(fields);
}

constexpr int kNoKey = -1;
constexpr int kNotAKey = -2;

// The engine's key value for a capability: the function keys by number, the rest by name.
// Modifiers are not recorded, so a shifted key is the key itself.
int expected_key(const std::string &cap, const std::string &bytes) {
    static const std::map<std::string, int> named = {
        {"kcuu1", kVkUp},     {"kri", kVkUp},      {"kcud1", kVkDown},   {"kind", kVkDown},
        {"kcuf1", kVkRight},  {"kRIT", kVkRight},  {"kcub1", kVkLeft},   {"kLFT", kVkLeft},
        {"khome", kVkHome},   {"kHOM", kVkHome},   {"ka1", kVkHome},     {"kend", kVkEnd},
        {"kEND", kVkEnd},     {"kc1", kVkEnd},     {"kich1", kVkInsert}, {"kIC", kVkInsert},
        {"kdch1", kVkDelete}, {"kDC", kVkDelete},  {"kpp", kVkPrior},    {"kPRV", kVkPrior},
        {"ka3", kVkPrior},    {"knp", kVkNext},    {"kNXT", kVkNext},    {"kc3", kVkNext},
        {"kb2", kVkClear},    {"kbeg", kVkClear},  {"kent", 13},         {"kbs", 8},
        {"kcbt", 9},          {"kspd", 26},
        // rxvt's arrows with Control.
        {"kUP5", kVkUp},      {"kDN5", kVkDown},   {"kRIT5", kVkRight},  {"kLFT5", kVkLeft},
        // The keys a VT220 keyboard has where a PC keyboard has Home and End, and rxvt's
        // Control with End.
        {"kfnd", kVkHome},    {"kFND", kVkHome},   {"kslt", kVkEnd},     {"kel", kVkEnd},
        {"kmous", kNotAKey},  // the start of a mouse report
    };
    auto it = named.find(cap);
    if (it != named.end()) return it->second;
    if (cap.size() > 2 && cap[1] == 'f' && cap.find_first_not_of("0123456789", 2) == cap.npos) {
        int n = std::stoi(cap.substr(2));
        // Past F12 an xterm-like entry counts F1 to F12 again with modifiers ("1;2P");
        // the others number on as the VT220 did (F13 to F20).
        if (n > 12 && bytes.find(';') != std::string::npos) n = (n - 1) % 12 + 1;
        if (n >= 1 && n <= 20) return kVkF1 + n - 1;
    }
    return kNoKey;
}

// The key values of what the bytes decode to (the typed unit, or the virtual key without one).
std::vector<int> decoded_keys(const std::string &bytes) {
    VtDecoder decoder;
    auto queue = std::make_unique<RecordQueue>();
    decoder.feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), 0, *queue);
    decoder.flush(*queue);
    std::vector<int> keys;
    InputRecord r;
    while (queue->pop(&r)) {
        if (r.kind != RecordKind::Key) {
            keys.push_back(kNoKey);
        } else {
            keys.push_back(r.key.unit ? r.key.unit : r.key.virtual_key);
        }
    }
    return keys;
}

void check_entry(const std::string &terminal, const Keys &keys) {
    SCOPED_TRACE(terminal);
    ASSERT_TRUE(keys.count("kcuu1") && keys.count("kf1")) << "the entry was read";
    for (const auto &[cap, bytes] : keys) {
        const int key = expected_key(cap, bytes);
        ASSERT_NE(key, kNoKey) << cap << ": a key this table does not know";
        if (key == kNotAKey) continue;
        EXPECT_EQ(decoded_keys(bytes), std::vector<int>{key}) << cap;
        // The key ends where its bytes end: the next key is not swallowed.
        EXPECT_EQ(decoded_keys(bytes + "x"), (std::vector<int>{key, 'x'})) << cap << " then x";
    }
}

TEST(VtDecoderTerminfo, EveryNamedKeyOfTheCopiedEntriesDecodes) {
    for (const Entry &e : kCopied) check_entry(e.terminal, parse_keys(e.keys));
}

TEST(VtDecoderTerminfo, EveryNamedKeyOfTheInstalledEntriesDecodes) {
    int read = 0;
    for (const Entry &e : kCopied) {
        Keys keys = installed_keys(e.terminal);
        if (keys.empty()) continue;  // not installed here: the copy above stands for it
        ++read;
        check_entry(e.terminal, keys);
    }
    if (read == 0) GTEST_SKIP() << "infocmp is not installed: the copied entries stand";
}

TEST(VtDecoderTerminfo, StringsUnescapeAsTheDatabaseWritesThem) {
    const Keys keys = parse_keys(R"(kf1=\E[[A, kbs=^?, kel=\E[8\^, kx=a\,b\072\s\\, km,)");
    EXPECT_EQ(keys, (Keys{{"kf1", "\x1b[[A"}, {"kbs", "\x7f"}, {"kel", "\x1b[8^"},
                          {"kx", "a,b: \\"}}));
}

}  // namespace
