// The records of the input, menu, choice, list-view and text-area widgets. The input's
// records follow the checkbox's in the method order and the others the canvas's, so they
// form two tables. The three list records (menu items, choice options, list-view items)
// carry a count and one string id per item; their length follows the list.
#include "recorder.h"

namespace dulm::py {
namespace {

constexpr Record kInputRecords[] = {
    record("input_set_placeholder", DULM_CMD_INPUT_SET_PLACEHOLDER,
           {handle("obj"), text("placeholder")}),
    record("input_reset", DULM_CMD_INPUT_RESET, {handle("obj")}),
};
constexpr auto kInputRows = record_rows<kInputRecords>();

// ---- the list records ----------------------------------------------------------------

// Writes a list record: the handle, then the iterable turned into a list once, every item
// interned as a text, and only then the reservation, so that a failure (or Python code run
// by an item's str()) never meets a half-written record.
template <uint8_t Op>
int write_text_list(Call &c, PyObject **result) {
    RecorderObject *self = as_recorder(c.self);
    Native obj;
    if (recorder_detail::take_handle(c.py[0], obj) < 0) return -1;
    PyObject *list = PySequence_List(c.py[1]);
    if (list == nullptr) return -1;
    const Py_ssize_t n = PyList_GET_SIZE(list);
    auto *ids = static_cast<uint32_t *>(PyMem_Malloc(sizeof(uint32_t) * (n > 0 ? size_t(n) : 1)));
    int rc = ids ? 0 : (PyErr_NoMemory(), -1);
    for (Py_ssize_t k = 0; rc == 0 && k < n; ++k)
        rc = intern(self, PyList_GET_ITEM(list, k), &ids[k]);
    uint8_t *p = rc == 0 ? alloc_cmd(self, Op, 12 + 4 * uint64_t(n)) : nullptr;
    if (p != nullptr) {
        recorder_detail::store<uint64_t>(p, obj.u);
        recorder_detail::store<uint32_t>(p + 8, static_cast<uint32_t>(n));
        std::memcpy(p + 12, ids, 4 * size_t(n));
        *result = Py_NewRef(c.self);
    }
    PyMem_Free(ids);
    Py_DECREF(list);
    return p != nullptr ? 1 : -1;
}

template <uint8_t Op>
constexpr Row list_record(const char *name, const char *items,
                          std::source_location where = std::source_location::current()) {
    return row(name, {arg::object("obj"), arg::object(items)}, recorder_detail::no_engine_call,
               Res::None, where)
        .held()
        .before(write_text_list<Op>);
}

constexpr Record kScalarRecords[] = {
    record("menu_set_title", DULM_CMD_MENU_SET_TITLE, {handle("obj"), text("title")}),
    record("menu_reset", DULM_CMD_MENU_RESET, {handle("obj")}),
    record("choice_reset", DULM_CMD_CHOICE_RESET, {handle("obj")}),
    record("list_view_set_title", DULM_CMD_LIST_VIEW_SET_TITLE, {handle("obj"), text("title")}),
    record("list_view_set_selected", DULM_CMD_LIST_VIEW_SET_SELECTED,
           {handle("obj"), int32("index")}),
    record("text_area_set_title", DULM_CMD_TEXT_AREA_SET_TITLE, {handle("obj"), text("title")}),
    record("text_area_set_text", DULM_CMD_TEXT_AREA_SET_TEXT, {handle("obj"), text("text")}),
    record("text_area_set_placeholder", DULM_CMD_TEXT_AREA_SET_PLACEHOLDER,
           {handle("obj"), text("placeholder")}),
    record("text_area_set_read_only", DULM_CMD_TEXT_AREA_SET_READ_ONLY,
           {handle("obj"), flag("read_only")}),
};
constexpr auto kScalar = record_rows<kScalarRecords>();

// In method order.
constexpr Row kListRows[] = {
    kScalar[0],
    list_record<DULM_CMD_MENU_SET_ITEMS>("menu_set_items", "items"),
    kScalar[1],
    list_record<DULM_CMD_CHOICE_SET_OPTIONS>("choice_set_options", "options"),
    kScalar[2],
    kScalar[3],
    list_record<DULM_CMD_LIST_VIEW_SET_ITEMS>("list_view_set_items", "items"),
    kScalar[4],
    kScalar[5],
    kScalar[6],
    kScalar[7],
    kScalar[8],
};

}  // namespace

const RowSpan kInputRecordMethods = recorder_methods(kInputRows);
const RowSpan kListRecordMethods = recorder_methods(kListRows);

}  // namespace dulm::py
