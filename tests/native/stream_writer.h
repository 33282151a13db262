// Builds command streams for the executor tests: records with packed little-endian
// payloads, and string tables.
#ifndef DULM_TEST_STREAM_WRITER_H
#define DULM_TEST_STREAM_WRITER_H

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/dulm.h"

// One payload, written field by field.
class Payload {
public:
    Payload &u8(uint8_t v) { return raw(&v, 1); }
    Payload &i32(int32_t v) { return raw(&v, 4); }
    Payload &u32(uint32_t v) { return raw(&v, 4); }
    Payload &f32(float v) { return raw(&v, 4); }
    Payload &u64(uint64_t v) { return raw(&v, 8); }
    Payload &obj(const void *p) { return u64(reinterpret_cast<uintptr_t>(p)); }
    Payload &rgb(uint8_t r, uint8_t g, uint8_t b) { return u8(r).u8(g).u8(b); }
    Payload &bytes(const std::string &s) { return raw(s.data(), s.size()); }
    Payload &append(const Payload &p) { return raw(p.data.data(), p.data.size()); }
    Payload &raw(const void *p, size_t n) {
        const auto *b = static_cast<const uint8_t *>(p);
        data.insert(data.end(), b, b + n);
        return *this;
    }
    std::vector<uint8_t> data;
};

// A stream of records; `tail` appends bytes that belong to no record.
class Stream {
public:
    Stream &record(uint8_t opcode, const Payload &p) {
        return header(opcode, static_cast<uint32_t>(p.data.size())).tail(p.data);
    }
    // A header whose declared length need not match what follows.
    Stream &header(uint8_t opcode, uint32_t length) {
        bytes.push_back(opcode);
        uint8_t le[4];
        std::memcpy(le, &length, 4);
        bytes.insert(bytes.end(), le, le + 4);
        return *this;
    }
    Stream &tail(const std::vector<uint8_t> &b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    // A string-table record of the given strings, each followed by a NUL.
    Stream &strings(std::initializer_list<std::string> list) {
        Payload p;
        for (const std::string &s : list) p.bytes(s).u8(0);
        return record(DULM_CMD_STRING_TABLE, p);
    }
    int execute() const { return dulm_execute_command_buffer(bytes.data(), bytes.size()); }
    std::vector<uint8_t> bytes;
};

// Removes the installed string table.
inline void remove_string_table() { Stream().record(DULM_CMD_STRING_TABLE, Payload()).execute(); }

#endif
