// Private to the engine: how one command record is read and applied.
//
// A record's payload is a packed run of fields. A field kind knows its size, its C type
// and how to read itself (string ids resolve through the execution's string table,
// object handles are looked up in the live object set). A record row names the opcode,
// the minimum payload length, the function to call and the field kinds in payload order;
// `row<>` checks at compile time that the fields add up to the minimum, and the generated
// reader skips the record when a field cannot be read. The rows themselves are listed in
// command_records.cpp.
#ifndef DULM_COMMAND_RECORDS_H
#define DULM_COMMAND_RECORDS_H

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>

#include "dulm.h"
#include "core/registry_internal.h"
#include "core/string_table.h"
#include "stream/widget_family.h"

namespace dulm::records {

static_assert(std::endian::native == std::endian::little,
              "payload fields are read in host order");

// State of one execution: the string table its ids resolve against (one reference held).
struct Ctx {
    StringTable *table;
};

// Applies one record whose payload holds at least the row's minimum length.
using ApplyFn = void (*)(Ctx &ctx, const uint8_t *payload, uint32_t len);

struct RecordEntry {
    uint32_t min_len;
    ApplyFn apply;  // null: unassigned opcode
};

struct RecordRow {
    uint8_t opcode;
    RecordEntry entry;
};

template <typename T>
inline T load(const uint8_t *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// ----- field kinds -----

template <typename T>
struct Number {
    using type = T;
    static constexpr uint32_t size = sizeof(T);
    static bool read(const Ctx &, const uint8_t *p, T &out) {
        out = load<T>(p);
        return true;
    }
};
using I32 = Number<int32_t>;
using U32 = Number<uint32_t>;
using F32 = Number<float>;
using U64 = Number<uint64_t>;
using U8 = Number<uint8_t>;

// uint32 string id; an id outside the table skips the record.
struct Str {
    using type = const char *;
    static constexpr uint32_t size = 4;
    static bool read(const Ctx &ctx, const uint8_t *p, const char *&out) {
        out = string_table_get(ctx.table, load<uint32_t>(p));
        return out != nullptr;
    }
};

// uint64 handle of a widget object of family F; a null or unknown handle, or one whose
// object belongs to another builder, skips the record. Rows with an object field run under
// the registry lock, so the object stays live until the call returns.
template <Family F>
struct Obj {
    using type = DulmObject *;
    static constexpr uint32_t size = 8;
    static constexpr bool needs_lock = true;
    static bool read(const Ctx &, const uint8_t *p, DulmObject *&out) {
        out = reinterpret_cast<DulmObject *>(static_cast<uintptr_t>(load<uint64_t>(p)));
        return object_in_family(out, F);
    }
};

// uint64 handle of a container of family F for a function that does not need one (the
// detaching of a child): a null or unknown handle, or one of another builder, is passed on
// as null, exactly as the direct call passes it, and the record is applied all the same.
template <Family F>
struct ObjOrNull {
    using type = DulmObject *;
    static constexpr uint32_t size = 8;
    static constexpr bool needs_lock = true;
    static bool read(const Ctx &ctx, const uint8_t *p, DulmObject *&out) {
        if (!Obj<F>::read(ctx, p, out)) out = nullptr;
        return true;
    }
};

// uint64 raw address of caller memory (trusted in-process data), passed on as a pointer.
template <typename T>
struct Addr {
    using type = const T *;
    static constexpr uint32_t size = 8;
    static bool read(const Ctx &, const uint8_t *p, const T *&out) {
        out = reinterpret_cast<const T *>(static_cast<uintptr_t>(load<uint64_t>(p)));
        return true;
    }
};

template <typename F>
concept LockingField = requires { F::needs_lock; };

// ----- generated readers -----

template <typename... F>
constexpr uint32_t payload_size() {
    return (uint32_t{0} + ... + F::size);
}

template <typename... F>
constexpr std::array<uint32_t, sizeof...(F)> field_offsets() {
    std::array<uint32_t, sizeof...(F)> offsets{};
    uint32_t at = 0;
    size_t i = 0;
    ((offsets[i++] = at, at += F::size), ...);
    return offsets;
}

template <auto Fn, typename... F, size_t... I>
inline void read_and_call(Ctx &ctx, const uint8_t *p, std::index_sequence<I...>) {
    static constexpr auto offsets = field_offsets<F...>();
    std::tuple<typename F::type...> v;
    if (!(F::read(ctx, p + offsets[I], std::get<I>(v)) && ...)) return;
    (void)Fn(std::get<I>(v)...);
}

// Reads the fields in payload order and calls Fn with them (its result is dropped).
template <auto Fn, typename... F>
void apply_fields(Ctx &ctx, const uint8_t *p, uint32_t) {
    if constexpr ((LockingField<F> || ...)) {
        RegistryGuard guard;
        read_and_call<Fn, F...>(ctx, p, std::index_sequence_for<F...>{});
    } else {
        read_and_call<Fn, F...>(ctx, p, std::index_sequence_for<F...>{});
    }
}

// A string list: object of family Fam, uint32 count n, n string ids. Fn gets (object,
// array, n).
template <auto Fn, Family Fam>
void apply_string_list(Ctx &ctx, const uint8_t *p, uint32_t len) {
    const uint32_t n = load<uint32_t>(p + 8);
    if (n > INT32_MAX || 12 + 4 * uint64_t{n} > len) return;
    const char *none = nullptr;
    const char **items = &none;  // an empty, non-null array for n = 0
    if (n > 0) {
        items = static_cast<const char **>(dulm_malloc(sizeof(const char *) * size_t{n}));
        if (!items) return;
    }
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; ++i) {
        items[i] = string_table_get(ctx.table, load<uint32_t>(p + 12 + 4 * uint64_t{i}));
        ok = items[i] != nullptr;
    }
    if (ok) {
        RegistryGuard guard;
        DulmObject *obj = nullptr;
        if (Obj<Fam>::read(ctx, p, obj)) (void)Fn(obj, items, static_cast<int32_t>(n));
    }
    if (n > 0) dulm_free(items);
}

// Grid tracks: object of family Fam, uint32 count n, n pairs (int32 kind, int32 value)
// copied unchanged. Fn gets (object, tracks, n); no array for n = 0.
template <auto Fn, Family Fam>
void apply_tracks(Ctx &ctx, const uint8_t *p, uint32_t len) {
    const uint32_t n = load<uint32_t>(p + 8);
    if (n > INT32_MAX || 12 + 8 * uint64_t{n} > len) return;
    DulmGridTrack *tracks = nullptr;
    if (n > 0) {
        tracks = static_cast<DulmGridTrack *>(dulm_calloc(n, sizeof(DulmGridTrack)));
        if (!tracks) return;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t *at = p + 12 + 8 * uint64_t{i};
            tracks[i].kind = static_cast<uint32_t>(load<int32_t>(at));
            tracks[i].value = load<int32_t>(at + 4);
        }
    }
    {
        RegistryGuard guard;
        DulmObject *obj = nullptr;
        if (Obj<Fam>::read(ctx, p, obj)) (void)Fn(obj, tracks, static_cast<int32_t>(n));
    }
    dulm_free(tracks);
}

// ----- rows -----

// A record of plain fields: row<opcode, min, function, field kinds...>().
template <uint8_t Op, uint32_t Min, auto Fn, typename... F>
constexpr RecordRow row() {
    static_assert(payload_size<F...>() == Min, "fields must add up to the minimum length");
    return RecordRow{Op, RecordEntry{Min, &apply_fields<Fn, F...>}};
}

// A record read by its own function.
template <uint8_t Op, uint32_t Min, ApplyFn Apply>
constexpr RecordRow custom_row() {
    return RecordRow{Op, RecordEntry{Min, Apply}};
}

template <uint8_t Op, auto Fn, Family Fam>
constexpr RecordRow string_list_row() {
    return RecordRow{Op, RecordEntry{12, &apply_string_list<Fn, Fam>}};
}

template <uint8_t Op, auto Fn, Family Fam>
constexpr RecordRow tracks_row() {
    return RecordRow{Op, RecordEntry{12, &apply_tracks<Fn, Fam>}};
}

// The dispatch table, indexed by opcode.
using RecordTable = std::array<RecordEntry, 256>;
extern constinit const RecordTable record_table;

// The string-table record: installs the table and makes it this execution's.
void apply_string_table(Ctx &ctx, const uint8_t *payload, uint32_t len);

}  // namespace dulm::records

#endif
