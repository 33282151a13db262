// Random command streams over every record of the record table: a string table of scene
// names, every registered "namespace:builder" key and awkward texts, then records of random
// opcodes whose payloads mix string ids, live uids or handles, fractions and small numbers.
// Every record skips what it cannot read, so any mixture is fair.
#ifndef DULM_TEST_RANDOM_RECORDS_H
#define DULM_TEST_RANDOM_RECORDS_H

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/stream/command_records.h"
#include "engine/core/registry_internal.h"
#include "stream_writer.h"

class RandomRecords {
public:
    // `pick_uid` gives a uid of a live object (or 0), drawn with the rng it is handed.
    explicit RandomRecords(std::function<int(std::mt19937 &)> pick_uid)
        : pick_uid_(std::move(pick_uid)) {
        builders_ = registered_builders();
        strings_ = {"main", "side", "", "hello w\xc3\xb6rld", "\xe8\xa1\xa8\xe4\xb8\xad",
                    "e\xe2\x80\x8d\x9b", "line\nbreak", std::string(300, 'x')};
        strings_.insert(strings_.end(), builders_.begin(), builders_.end());
        for (int op = 0; op < 256; ++op)
            if (dulm::records::record_table[op].apply && op != DULM_CMD_STRING_TABLE &&
                !carries_address(op))
                opcodes_.push_back(uint8_t(op));
    }

    const std::vector<std::string> &builders() const { return builders_; }
    const std::vector<uint8_t> &opcodes() const { return opcodes_; }

    // An object of a random registered builder in `scene`, at a random size and place; its
    // uid, or the failure status.
    int create(std::mt19937 &rng, const char *scene) const {
        const std::string &key = builders_[rng() % builders_.size()];
        const size_t colon = key.find(':');
        const std::string ns = key.substr(0, colon), name = key.substr(colon + 1);
        const float w = float(rng() % 5) / 4, h = float(rng() % 5) / 4;
        return dulm_create_object(ns.c_str(), name.c_str(), scene, w, h, float(rng() % 4) / 4,
                                  float(rng() % 4) / 4);
    }

    // A stream of `records` records of random opcodes from the table, after its strings.
    std::vector<uint8_t> stream(std::mt19937 &rng, int records) {
        Stream s;
        Payload table;
        for (const std::string &str : strings_) table.bytes(str).u8(0);
        s.record(DULM_CMD_STRING_TABLE, table);
        for (int i = 0; i < records; ++i) {
            const int op = int(opcodes_[rng() % opcodes_.size()]);
            s.record(uint8_t(op), payload(rng, dulm::records::record_table[op].min_len));
        }
        return s.bytes;
    }

    // The records that carry a caller's address (trusted in-process data, which no random
    // bytes stand for).
    static bool carries_address(int op) {
        return op == DULM_CMD_CANVAS_INSERT_BUFFER || op == DULM_CMD_CANVAS_DRAW_SPRITE;
    }

private:
    // Builder keys ("ns:name") of every registered builder.
    static std::vector<std::string> registered_builders() {
        dulm::RegistryGuard guard;
        std::vector<std::string> out;
        const DulmRegistry &r = dulm_registry;
        for (int i = 0; i < r.builder_count; ++i) {
            const DulmBuilderEntry *e = r.builders[i];
            if (e && !e->removed)
                out.push_back(std::string(e->namespace_name) + ":" + e->builder_name);
        }
        return out;
    }

    // One u32 slot of a generated payload: a string id, a live uid (first slots only: later
    // slots are sizes and offsets), a fraction or a small number.
    uint32_t slot_value(std::mt19937 &rng, size_t slot) {
        switch (rng() % 5) {
        case 0: return uint32_t(rng() % strings_.size());
        case 1: return slot < 3 ? uint32_t(pick_uid_(rng)) : rng() % 40;
        case 2: {
            const float f[] = {0.0f, 0.25f, 0.5f, 1.0f};
            uint32_t bits;
            std::memcpy(&bits, &f[rng() % 4], 4);
            return bits;
        }
        case 3: return 0;
        default: return rng() % 40;
        }
    }

    // A live object's handle first (widget records) or slot values throughout, up to the
    // minimum length and sometimes a few slots more (string lists).
    Payload payload(std::mt19937 &rng, uint32_t min_len) {
        Payload p;
        const bool handle = min_len >= 8 && rng() % 2 == 0;
        if (handle) p.obj(dulm_get_object_addr_by_uid(pick_uid_(rng)));
        const uint32_t total = min_len + 4 * (rng() % 3);
        for (size_t slot = handle ? 2 : 0; p.data.size() + 4 <= total; ++slot) {
            const uint32_t v = rng() % 4 == 0 ? 0 : slot_value(rng, slot);
            p.u32(v);
        }
        while (p.data.size() < total) p.u8(uint8_t(rng()));
        return p;
    }

    std::function<int(std::mt19937 &)> pick_uid_;
    std::vector<std::string> builders_;
    std::vector<std::string> strings_;
    std::vector<uint8_t> opcodes_;
};

#endif
