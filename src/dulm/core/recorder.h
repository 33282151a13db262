// The command recorder (NativeCommandBuffer and its subclass Batch): the instance record,
// its native table, the services a recording method uses, and how a recording method is
// described as one row.
//
// A recording method is a `Record`: its name, its opcode and its payload fields in order,
// each of one field kind. `record_rows<kTable>()` turns a table of records into binding
// rows whose numeric parameters the binding layer converts (in parameter order); the
// generated writer then converts the handle, interns the texts, reserves the record and
// writes every field at its offset, and answers with the recorder itself:
//
//   constexpr Record kTextRecords[] = {
//       record("text_set_text", DULM_CMD_TEXT_SET_TEXT, {handle("obj"), text("text")}),
//       record("text_set_foreground", DULM_CMD_TEXT_SET_FOREGROUND,
//              {handle("obj"), rgb("r", "g", "b")}),
//   };
//   constexpr auto kTextRows = record_rows<kTextRecords>();
//   const RowSpan kTextRecordMethods = recorder_methods(kTextRows);
//
// Records whose payload length depends on their arguments (lists) are written by their
// own `Prepare` step with the same services: convert, intern, `alloc_cmd`, fill, and on a
// failure after the reservation `withdraw` to the `mark` taken before it.
#ifndef DULM_PY_RECORDER_H
#define DULM_PY_RECORDER_H

#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <source_location>
#include <utility>

#include "binding.h"
#include "module_state.h"

namespace dulm::py {

static_assert(std::endian::native == std::endian::little,
              "payload fields are stored in host order");

struct RecorderTable;

// The recorder instance. No instance dict and no weak-reference slot of its own.
struct RecorderObject {
    PyObject_HEAD
    const RecorderTable *table;  // the type's native table
    uint8_t *cmd;                // the records, back to back; owned
    uint64_t cmd_len;            // bytes of `cmd` in use
    uint64_t cmd_cap;            // bytes allocated for `cmd`
    uint64_t cmd_count;          // complete records in `cmd`
    uint8_t *str;                // the interned texts, each ended by a NUL, in id order; owned
    uint64_t str_len;            // bytes of `str` in use, terminators included
    uint64_t str_cap;            // bytes allocated for `str`
    uint64_t str_count;          // texts interned; the id the next new text gets
    PyObject *str_ids;           // dict: key (bytes) -> id; None once the collector cleared it
    PyObject *str_cache;         // dict: exact str -> id, a shortcut past encoding; None likewise
    PyObject *active_token;      // the with-block's token, or None
};

inline RecorderObject *as_recorder(PyObject *o) { return reinterpret_cast<RecorderObject *>(o); }

// The native operations of a recorder type. Batch has its own copy of NativeCommandBuffer's.
// The stream entries are reached through `through_table`, which honours a Python
// subclass's overrides; the others are never overridden.
struct RecorderTable {
    int (*ensure_cmd_cap)(RecorderObject *, uint64_t extra);
    int (*ensure_str_cap)(RecorderObject *, uint64_t extra);
    int (*intern)(RecorderObject *, PyObject *text, uint32_t *id);
    uint8_t *(*alloc_cmd)(RecorderObject *, uint8_t opcode, uint64_t length);
    PyObject *(*build)(PyObject *self);
    PyObject *(*execute)(PyObject *self);
    PyObject *(*enqueue)(PyObject *self);
    PyObject *(*commit)(PyObject *self);
    PyObject *(*execute_native)(PyObject *self);
    PyObject *(*serialize)(PyObject *self);
    PyObject *(*execute_serialized)(PyObject *self, PyObject *data);
};

extern const RecorderTable kRecorderTable;  // NativeCommandBuffer's (recorder_stream.cpp)

// ---------------------------------------------------------------------------------------
// Services of the recorder core (recorder_core.cpp). Each returns 0 (or a pointer), or -1
// (null) with a Python error set.

// Makes room for `extra` more bytes of records or of texts (MemoryError when it cannot).
int ensure_cmd_cap(RecorderObject *self, uint64_t extra);
int ensure_str_cap(RecorderObject *self, uint64_t extra);
// The id of `text`'s key in the recorder's string table, adding it on first use.
int intern(RecorderObject *self, PyObject *text, uint32_t *id);
// The handle that `obj` stands for; never checked against the engine.
int to_uintptr(PyObject *obj, uint64_t *out);
// Reserves one record: writes its header and returns its payload, which the caller fills.
// A length beyond the 32-bit length field raises OverflowError and reserves nothing.
uint8_t *alloc_cmd(RecorderObject *self, uint8_t opcode, uint64_t length);

// The records written so far, to withdraw a reservation that could not be filled.
struct Mark {
    uint64_t len;
    uint64_t count;
};
inline Mark mark(const RecorderObject *self) { return {self->cmd_len, self->cmd_count}; }
inline void withdraw(RecorderObject *self, Mark m) {
    self->cmd_len = m.len;
    self->cmd_count = m.count;
}

// The command stream of the records as a new bytes object.
PyObject *build_stream(PyObject *self);
// Forgets every record and text, keeping the buffers' memory.
int clear_recorder(RecorderObject *self);

// ---------------------------------------------------------------------------------------
// Calls through the native table. On an instance of a Python subclass (a heap type, or a
// type with an instance dict) the method's name is looked up on the instance; what is found,
// unless it is the type's own method, is called with the arguments as Python objects and
// its result checked as `result` says. Otherwise the native `body` runs; a null body calls
// the type's own function object of that name (a recording method).

enum class Returns : uint8_t {
    Recorder,   // None or a recorder; anything else is a TypeError
    Bytes,      // exactly bytes or None; anything else is a TypeError
    Int,        // converted as the int kind; returned as an int object
    Discarded,  // the result is dropped; None is returned
};

PyObject *through_table(PyObject *self, PyObject *name, Returns result,
                        PyObject *(*body)(PyObject *self), PyObject *const *args = nullptr,
                        size_t nargs = 0);

// An interned method name (made once, kept for the process); null with an error set.
PyObject *method_name(const char *name);

// The names the recorder looks up or calls, interned by init_recorder_core.
struct RecorderNames {
    PyObject *build, *execute, *enqueue, *clear, *is_empty;
    PyObject *command_buffer, *set_active, *reset_active;
    PyObject *fromlist;  // ("command_buffer",)
};
extern RecorderNames recorder_names;

// ---------------------------------------------------------------------------------------
// Type set-up (recorder_core.cpp, command_buffer_type.cpp)

extern PyTypeObject native_command_buffer_type;
extern PyTypeObject batch_type;
extern RecorderTable batch_table;  // Batch's own copy of the table

// The type slots shared by both recorder types.
PyObject *recorder_new(PyTypeObject *type, PyObject *args, PyObject *kwds);
void recorder_dealloc(PyObject *self);
int recorder_traverse(PyObject *self, visitproc visit, void *arg);
int recorder_clear(PyObject *self);
Py_ssize_t recorder_length(PyObject *self);
// Makes what the constructor needs (its binding function, the method names); -1 on error.
int init_recorder_core();

// ---------------------------------------------------------------------------------------
// Record field kinds and records

enum class FieldKind : uint8_t {
    Handle,   // 8 bytes: an object address, as to_uintptr takes it
    Text,     // 4 bytes: a string id, as intern gives it
    Int32,    // 4 bytes: signed
    UInt8,    // 1 byte, refused outside 0..255 naming "uint8_t"
    UChar,    // 1 byte, refused outside 0..255 naming "unsigned char"
    Float32,  // 4 bytes: single precision
    Flag,     // 4 bytes: an int32 written as 1 when non-zero, else 0
};

constexpr uint32_t field_width(FieldKind k) {
    switch (k) {
    case FieldKind::Handle: return 8;
    case FieldKind::UInt8:
    case FieldKind::UChar: return 1;
    default: return 4;
    }
}

constexpr Kind param_kind(FieldKind k) {
    switch (k) {
    case FieldKind::Handle:
    case FieldKind::Text: return Kind::Object;
    case FieldKind::UInt8: return Kind::UInt8;
    case FieldKind::UChar: return Kind::UChar;
    case FieldKind::Float32: return Kind::Float;
    default: return Kind::Int;
    }
}

struct RecordField {
    Param param;
    FieldKind kind = FieldKind::Int32;
};

// One field, or the three components of a colour.
struct FieldGroup {
    RecordField items[3]{};
    uint8_t count = 0;

    constexpr FieldGroup defaults_to(int64_t v) const {
        if (count != 1 || items[0].kind == FieldKind::Float32) throw "bad default";
        FieldGroup g = *this;
        g.items[0].param = g.items[0].param.defaults_to(v);
        return g;
    }
    constexpr FieldGroup defaults_to(double v) const {
        if (count != 1 || items[0].kind != FieldKind::Float32) throw "bad default";
        FieldGroup g = *this;
        g.items[0].param = g.items[0].param.defaults_to(v);
        return g;
    }
};

constexpr FieldGroup field(const char *name, FieldKind kind) {
    FieldGroup g;
    g.items[0] = RecordField{arg::of(name, param_kind(kind)), kind};
    g.count = 1;
    return g;
}
constexpr FieldGroup handle(const char *n) { return field(n, FieldKind::Handle); }
constexpr FieldGroup text(const char *n) { return field(n, FieldKind::Text); }
constexpr FieldGroup int32(const char *n) { return field(n, FieldKind::Int32); }
constexpr FieldGroup uint8(const char *n) { return field(n, FieldKind::UInt8); }
constexpr FieldGroup uchar(const char *n) { return field(n, FieldKind::UChar); }
constexpr FieldGroup float32(const char *n) { return field(n, FieldKind::Float32); }
constexpr FieldGroup flag(const char *n) { return field(n, FieldKind::Flag); }
// A colour: three uint8 parameters written as red, green, blue.
constexpr FieldGroup rgb(const char *r, const char *g, const char *b) {
    FieldGroup c;
    c.items[0] = RecordField{arg::uint8(r), FieldKind::UInt8};
    c.items[1] = RecordField{arg::uint8(g), FieldKind::UInt8};
    c.items[2] = RecordField{arg::uint8(b), FieldKind::UInt8};
    c.count = 3;
    return c;
}

struct Record {
    const char *name = nullptr;
    uint8_t opcode = 0;
    RecordField fields[kMaxParams]{};
    uint32_t offsets[kMaxParams]{};
    uint8_t count = 0;
    uint32_t payload = 0;  // the sum of the field widths
    const char *file = nullptr;
    uint32_t line = 0;
};

constexpr Record record(const char *name, uint8_t opcode, std::initializer_list<FieldGroup> groups,
                        std::source_location where = std::source_location::current()) {
    Record r;
    r.name = name;
    r.opcode = opcode;
    r.file = where.file_name();
    r.line = where.line();
    bool seen_default = false;
    for (const FieldGroup &g : groups) {
        for (uint8_t k = 0; k < g.count; ++k) {
            if (r.count == kMaxParams) throw "too many fields";
            const RecordField &f = g.items[k];
            if (f.param.def != DefaultKind::None)
                seen_default = true;
            else if (seen_default)
                throw "a field without a default follows one with a default";
            r.fields[r.count] = f;
            r.offsets[r.count] = r.payload;
            r.payload += field_width(f.kind);
            ++r.count;
        }
    }
    return r;
}

// ---------------------------------------------------------------------------------------
// The generated writers

namespace recorder_detail {

template <class T>
inline void store(uint8_t *p, T v) {
    std::memcpy(p, &v, sizeof v);
}

template <FieldKind F>
inline void put(uint8_t *p, const Native &v) {
    if constexpr (F == FieldKind::Handle)
        store<uint64_t>(p, v.u);
    else if constexpr (F == FieldKind::Text)
        store<uint32_t>(p, static_cast<uint32_t>(v.u));
    else if constexpr (F == FieldKind::Int32)
        store<int32_t>(p, static_cast<int32_t>(v.i));
    else if constexpr (F == FieldKind::Flag)
        store<int32_t>(p, v.i != 0 ? 1 : 0);
    else if constexpr (F == FieldKind::Float32)
        store<float>(p, v.f);
    else
        *p = static_cast<uint8_t>(v.u);
}

// A small exact non-negative int or an address read off its digits: the handle at once;
// anything else: to_uintptr.
inline int take_handle(PyObject *o, Native &out) {
    if (PyLong_CheckExact(o)) {
        auto *n = reinterpret_cast<PyLongObject *>(o);
        if (PyUnstable_Long_IsCompact(n)) {
            const Py_ssize_t v = PyUnstable_Long_CompactValue(n);
            if (v >= 0) {
                out.u = static_cast<uint64_t>(v);
                return 0;
            }
        } else if (read_address(n, out.u)) {
            return 0;
        }
    }
    return to_uintptr(o, &out.u);
}

inline int take_text(RecorderObject *self, PyObject *o, Native &out) {
    uint32_t id;
    if (intern(self, o, &id) < 0) return -1;
    out.u = id;
    return 0;
}

template <const auto &Table, size_t I, size_t... K>
int write(Call &c, RecorderObject *self, std::index_sequence<K...>) {
    constexpr const Record &r = Table[I];
    // The numbers are converted already (the binding layer, in parameter order); then the
    // handle, then the texts in parameter order, then the reservation.
    if (!((r.fields[K].kind != FieldKind::Handle || take_handle(c.py[K], c.a[K]) == 0) && ...))
        return -1;
    if (!((r.fields[K].kind != FieldKind::Text || take_text(self, c.py[K], c.a[K]) == 0) && ...))
        return -1;
    uint8_t *p = alloc_cmd(self, r.opcode, r.payload);
    if (p == nullptr) return -1;
    (put<r.fields[K].kind>(p + r.offsets[K], c.a[K]), ...);
    return 0;
}

template <const auto &Table, size_t I>
int write_record(Call &c, PyObject **result) {
    if (write<Table, I>(c, as_recorder(c.self), std::make_index_sequence<Table[I].count>{}) < 0)
        return -1;
    *result = Py_NewRef(c.self);
    return 1;
}

inline Native no_engine_call(Call &) { return Native{}; }

constexpr Row record_row(const Record &r, Prepare write) {
    Params p;
    for (uint8_t k = 0; k < r.count; ++k) p.items[k] = r.fields[k].param;
    p.count = r.count;
    Row row = dulm::py::row(r.name, p, no_engine_call, Res::None);
    row.file = r.file;
    row.line = r.line;
    return row.held().before(write);
}

template <const auto &Table, size_t... I>
constexpr std::array<Row, sizeof...(I)> rows_for(std::index_sequence<I...>) {
    return {record_row(Table[I], &write_record<Table, I>)...};
}

}  // namespace recorder_detail

// The binding rows of a table of records, in table order.
template <const auto &Table>
constexpr auto record_rows() {
    return recorder_detail::rows_for<Table>(std::make_index_sequence<std::size(Table)>{});
}

// An alias: a plain method that binds its own parameters and calls its target through the
// native table, so that a Python subclass's override of the target is honoured. Object
// parameters are passed on as they came, float parameters as the float32 they convert to,
// char and uint8 parameters as the byte they convert to (an int from 0 to 255).
struct Alias {
    const char *name = nullptr;
    const char *target = nullptr;
    Params params;
    const char *file = nullptr;
    uint32_t line = 0;
};

constexpr Alias alias(const char *name, const char *target, Params params,
                      std::source_location where = std::source_location::current()) {
    for (uint8_t k = 0; k < params.count; ++k) {
        const Kind kind = params.items[k].kind;
        if (kind != Kind::Object && kind != Kind::Float && kind != Kind::Char &&
            kind != Kind::UInt8)
            throw "an alias passes objects, floats and bytes on";
    }
    return Alias{name, target, params, where.file_name(), where.line()};
}

// Calls `target` through the table with the alias's arguments (recorder_core.cpp).
int call_alias(Call &c, PyObject *target, const Params &params, PyObject **result);

namespace recorder_detail {

template <const auto &Table, size_t I>
int alias_step(Call &c, PyObject **result) {
    constexpr const Alias &a = Table[I];
    static PyObject *target = nullptr;  // interned on first use, kept
    if (target == nullptr && (target = method_name(a.target)) == nullptr) return -1;
    return call_alias(c, target, a.params, result);
}

constexpr Row alias_row(const Alias &a, Prepare step) {
    Row row = dulm::py::row(a.name, a.params, no_engine_call, Res::None);
    row.file = a.file;
    row.line = a.line;
    return row.held().before(step);
}

template <const auto &Table, size_t... I>
constexpr std::array<Row, sizeof...(I)> alias_rows_for(std::index_sequence<I...>) {
    return {alias_row(Table[I], &alias_step<Table, I>)...};
}

}  // namespace recorder_detail

template <const auto &Table>
constexpr auto alias_rows() {
    return recorder_detail::alias_rows_for<Table>(std::make_index_sequence<std::size(Table)>{});
}

// Rows bound as methods of NativeCommandBuffer (and so inherited by Batch).
template <size_t N>
constexpr RowSpan recorder_methods(const std::array<Row, N> &rows) {
    return {rows.data(), N, &module_state.native_command_buffer};
}
template <size_t N>
constexpr RowSpan recorder_methods(const Row (&rows)[N]) {
    return {rows, N, &module_state.native_command_buffer};
}

// ---------------------------------------------------------------------------------------
// The method and function tables, in the order module.cpp binds them

extern const RowSpan kRecorderBasics;       // is_empty, clear (recorder_core.cpp)
extern const RowSpan kSceneRecordMethods;   // scene_init ... object_create_ex
extern const RowSpan kBufferRecordMethods;  // buffer_clear ... buffer_set_grid_placement
extern const RowSpan kTextRecordMethods;    // text_set_text ... badge_set_colors
extern const RowSpan kTagRecordMethods;     // tag_set_text ... tag_set_colors
// recorder_button_records.cpp
extern const RowSpan kProgressRecordMethods;   // progressbar_set_value ... _show_percentage
extern const RowSpan kProgressAliases;         // add_progress_value, add_progress_style
extern const RowSpan kButtonRecordMethods;     // button_set_label, button_reset
extern const RowSpan kIndicatorRecordMethods;  // status_set_text ... checkbox_set_disabled
// canvas records (recorder_canvas_records.cpp)
extern const RowSpan kCanvasRecordMethods;  // canvas_set_pixel ... canvas_draw_cached_sprite
extern const RowSpan kInputRecordMethods;   // input_set_placeholder, input_reset
extern const RowSpan kListRecordMethods;    // menu_set_title ... text_area_set_read_only
extern const RowSpan kStackRecordMethods;   // stack_attach_child ... stack_clear_background
extern const RowSpan kGridRecordMethods;    // grid_attach_child ... grid_clear_background
// recorder_scroll_container_records.cpp, recorder_split_pane_records.cpp,
// recorder_dialog_records.cpp
extern const RowSpan kScrollContainerRecordMethods;  // scroll_container_set_title ... _detach_child
extern const RowSpan kSplitPaneRecordMethods;  // split_pane_attach_child ... _clear_background
extern const RowSpan kDialogRecordMethods;     // dialog_attach_child ... dialog_deactivate
extern const RowSpan kSceneAliases;         // add_init_scene ... add_create_object
extern const RowSpan kRecorderProtocol;     // __enter__, __exit__, __reduce__, __setstate__
extern const RowSpan kStreamMethods;        // build ... execute_serialized
extern const RowSpan kBatchPickling;        // Batch's own __reduce__, __setstate__
extern const RowSpan kStreamFunctions;      // execute_command_buffer ... batch_enqueue
extern const RowSpan kBatchHooks;           // py_dulm_batch_enqueue ... register_batch_executor

}  // namespace dulm::py

#endif
