// Glyph interning: one pointer per distinct text, ASCII table, growth, retirement by
// shutdown, allocation failures and concurrent use.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/dulm.h"
#include "engine/text/glyph_intern_internal.h"

namespace {

const char *intern(const std::string &s) { return dulm_symbol_intern(s.data(), (int)s.size()); }

// The interned copy holds exactly the bytes and a NUL after them.
void expect_copy(const char *p, const std::string &s) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, s.data(), s.size()), 0);
    EXPECT_EQ(p[s.size()], '\0');
}

// A distinct multi-byte text per number.
std::string text_of(int i) { return "\xE2\x96" + std::to_string(i); }

class GlyphIntern : public ::testing::Test {
protected:
    void SetUp() override {
        dulm_alloc_fail_at(0);
        dulm_symbol_intern_shutdown();  // a fresh list
    }
    void TearDown() override { dulm_alloc_fail_at(0); }
};

}  // namespace

TEST_F(GlyphIntern, AsciiTableAndEmptyText) {
    for (int b = 1; b < 0x80; ++b) {
        const char *p = dulm_symbol_intern_ascii((unsigned char)b);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], (char)b);
        EXPECT_EQ(p[1], '\0');
        char one = (char)b;
        EXPECT_EQ(dulm_symbol_intern(&one, 1), p) << b;
    }
    const char *space = dulm_symbol_intern_ascii(' ');
    EXPECT_EQ(dulm_symbol_intern_ascii(0), space);
    char nul = 0;
    EXPECT_EQ(dulm_symbol_intern(&nul, 1), space);
    EXPECT_EQ(dulm_symbol_intern_ascii(0xE9), nullptr);
    EXPECT_EQ(dulm_symbol_intern_ascii(0x80), nullptr);
    EXPECT_EQ(dulm_symbol_intern_ascii(0xFF), nullptr);

    const char *empty = dulm_symbol_empty();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
    EXPECT_EQ(dulm_symbol_intern(nullptr, 3), empty);
    EXPECT_EQ(dulm_symbol_intern("ab", 0), empty);
    EXPECT_EQ(dulm_symbol_intern("ab", -1), empty);
    EXPECT_EQ(dulm::symbol_list_state().count, 0);  // none of these touch the list
}

TEST_F(GlyphIntern, OnePointerPerDistinctText) {
    const std::vector<std::string> texts = {
        "\xC3\xA9",          "ab", "\xE4\xB8\xAD", "\xE9",  // a single high byte is listed
        std::string("a\0b", 3), std::string("a\0c", 3), std::string("a\0", 2),
        std::string("\0a", 2), std::string("\0\0", 2), "a",  "abc", "ab\xCC\x81"};
    std::map<const char *, std::string> seen;
    for (const std::string &t : texts) {
        const char *p = intern(t);
        expect_copy(p, t);
        EXPECT_TRUE(seen.emplace(p, t).second) << "pointer shared with another text";
    }
    for (const std::string &t : texts) {
        // Interning from another buffer with the same bytes finds the same copy.
        std::unique_ptr<char[]> again(new char[t.size()]);
        std::memcpy(again.get(), t.data(), t.size());
        const char *p = dulm_symbol_intern(again.get(), (int)t.size());
        ASSERT_TRUE(seen.count(p)) << testing::PrintToString(t);
        EXPECT_EQ(seen[p], t);
    }
    EXPECT_EQ(intern("a"), dulm_symbol_intern_ascii('a'));
    // "a" is ASCII and the single byte 0xE9 is no ASCII entry: neither is a list duplicate.
    EXPECT_EQ(dulm::symbol_list_state().count, (int)texts.size() - 1);
}

TEST_F(GlyphIntern, GrowthKeepsEveryPointer) {
    std::vector<const char *> first;
    for (int i = 0; i < 64; ++i) first.push_back(intern(text_of(i)));
    EXPECT_EQ(dulm::symbol_list_state().capacity, 64);
    EXPECT_EQ(dulm::symbol_list_state().count, 64);
    intern(text_of(64));
    EXPECT_EQ(dulm::symbol_list_state().capacity, 128);
    for (int i = 65; i < 5000; ++i) first.push_back(intern(text_of(i)));
    EXPECT_EQ(dulm::symbol_list_state().capacity, 8192);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(intern(text_of(i)), first[i]);
        expect_copy(first[i], text_of(i));
    }
    for (int i = 65; i < 5000; ++i) ASSERT_EQ(intern(text_of(i)), first[i - 1]);
    EXPECT_EQ(dulm::symbol_list_state().count, 5000);
}

TEST_F(GlyphIntern, ShutdownRetiresTheListButOldTextsStayReadable) {
    const std::string t = "\xE2\x94\x80";
    const char *before = intern(t);
    const char *ascii = dulm_symbol_intern_ascii('q');
    const char *empty = dulm_symbol_empty();
    dulm_symbol_intern_shutdown();
    EXPECT_EQ(dulm::symbol_list_state().count, 0);
    EXPECT_EQ(dulm::symbol_list_state().capacity, 0);
    expect_copy(before, t);  // cells may still point here
    const char *after = intern(t);
    EXPECT_NE(after, before);
    expect_copy(after, t);
    EXPECT_EQ(intern(t), after);
    EXPECT_EQ(dulm::symbol_list_state().capacity, 64);
    EXPECT_EQ(dulm_symbol_intern_ascii('q'), ascii);
    EXPECT_EQ(dulm_symbol_empty(), empty);
    dulm_symbol_intern_shutdown();
    dulm_symbol_intern_shutdown();  // twice in a row is harmless
    expect_copy(before, t);
    expect_copy(after, t);
}

TEST_F(GlyphIntern, AllocationFailuresLeaveTheTableUnchanged) {
    // Fail each allocation of the first insertion in turn, until one succeeds.
    const char *first = nullptr;
    for (uint64_t nth = 1; first == nullptr; ++nth) {
        ASSERT_LE(nth, 8u);
        dulm_alloc_fail_at(nth);
        first = intern("\xC3\xA9");
        dulm_alloc_fail_at(0);
        if (first == nullptr) {
            EXPECT_EQ(dulm::symbol_list_state().count, 0) << nth;
        }
    }
    expect_copy(first, "\xC3\xA9");
    EXPECT_EQ(dulm::symbol_list_state().count, 1);

    dulm_alloc_fail_at(1);  // the text copy of a second text
    EXPECT_EQ(intern("\xC3\xA8"), nullptr);
    dulm_alloc_fail_at(0);
    EXPECT_EQ(dulm::symbol_list_state().count, 1);
    dulm_alloc_fail_at(1);  // lookups of known texts and ASCII need no memory
    EXPECT_EQ(intern("\xC3\xA9"), first);
    EXPECT_NE(intern("z"), nullptr);
    dulm_alloc_fail_at(0);
    const char *second = intern("\xC3\xA8");
    expect_copy(second, "\xC3\xA8");
    EXPECT_NE(second, first);
}

TEST_F(GlyphIntern, FailedGrowthKeepsTheOldEntries) {
    std::vector<const char *> ptrs;
    for (int i = 0; i < 64; ++i) ptrs.push_back(intern(text_of(i)));
    const char *grown = nullptr;
    for (uint64_t nth = 1; grown == nullptr; ++nth) {
        ASSERT_LE(nth, 8u);
        dulm_alloc_fail_at(nth);
        grown = intern(text_of(64));
        dulm_alloc_fail_at(0);
        if (grown != nullptr) break;
        EXPECT_EQ(dulm::symbol_list_state().count, 64);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(intern(text_of(i)), ptrs[i]);
    }
    EXPECT_EQ(dulm::symbol_list_state().capacity, 128);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(intern(text_of(i)), ptrs[i]);
    EXPECT_EQ(intern(text_of(64)), grown);
}

TEST_F(GlyphIntern, LengthsNearTheLimitAreRefused) {
    char small[4] = {'\xE2', '\x94', '\x80', 0};
    // Refused before a byte is read, so the short buffer is never overrun.
    EXPECT_EQ(dulm_symbol_intern(small, INT_MAX), nullptr);
    EXPECT_EQ(dulm_symbol_intern(small, INT_MAX - 10), nullptr);
    EXPECT_EQ(dulm::symbol_list_state().count, 0);
}

TEST_F(GlyphIntern, ThreadsAgreeOnEveryPointerThroughGrowth) {
    constexpr int kThreads = 8;
    constexpr int kTexts = 4096;  // odd strides below visit every text
    std::vector<std::vector<const char *>> got(kThreads, std::vector<const char *>(kTexts));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &got] {
            // Each thread walks the texts in its own order.
            for (int k = 0; k < kTexts; ++k) {
                int i = (k * (2 * t + 1) + t * 131) % kTexts;
                got[t][i] = intern(text_of(i));
            }
            dulm_symbol_intern_ascii((unsigned char)('a' + t));
        });
    }
    for (auto &th : threads) th.join();
    std::map<const char *, int> owner;
    for (int i = 0; i < kTexts; ++i) {
        for (int t = 1; t < kThreads; ++t) ASSERT_EQ(got[t][i], got[0][i]) << i;
        expect_copy(got[0][i], text_of(i));
        ASSERT_TRUE(owner.emplace(got[0][i], i).second);
    }
    EXPECT_EQ(dulm::symbol_list_state().count, kTexts);
}
