// Widget functions of the Choice, Menu, Input, TextArea and ListView widgets.
//
// Choice and Menu keep their selection in the same place, so both selection getters reach
// one engine function and accept both; the TextArea's title is set by the function that
// also sets a Button's label, for TextArea objects here. The list parameters (options,
// items) are Python lists of bytes, handed to the engine as an array of the items' own
// buffers with a 32-bit count; each item is kept referenced until the engine call returns.
#include "function_tables.h"
#include "widget_frame.h"

namespace dulm::py {
namespace {

// Each constant limits a row to one builder's objects, except kChoiceMenu, which admits two. That
// one suits only functions that treat both widgets alike; the setters below keep the narrower
// families.
constexpr Family kChoice = family::choice;
constexpr Family kMenu = family::menu;
constexpr Family kChoiceMenu = family::choice_menu;
constexpr Family kInput = family::input;
constexpr Family kTextArea = family::textarea;
constexpr Family kListView = family::listview;

// ---- the list of texts ---------------------------------------------------------------

// The converted list: the items, each referenced, and their buffers.
struct TextList {
    // Raised together with each new reference, so it is exact at any point of a conversion that
    // stops halfway. After a full conversion it equals the list's length and serves as the count
    // for the engine.
    Py_ssize_t held;     // items referenced so far
    // Owned references: they keep the buffers in `texts` valid even if the caller's list changes
    // during the call.
    PyObject **items;
    const char **texts;  // never null, also for an empty list
};

// Undoes convert_text_list, whether it finished or not. The struct starts zeroed and PyMem_Free
// accepts null, so a missing array does no harm. Clearing `scratch` makes a second call do
// nothing. It drops Python references, so it must run with the GIL held.
void release_text_list(Call &c) {
    auto *list = static_cast<TextList *>(c.scratch);
    if (list == nullptr) return;
    for (Py_ssize_t k = 0; k < list->held; ++k) Py_DECREF(list->items[k]);
    PyMem_Free(list->items);
    PyMem_Free(list->texts);
    PyMem_Free(list);
    c.scratch = nullptr;
}

// Converts the list parameter (position 1) into a TextList in Call::scratch.
int convert_text_list(Call &c, PyObject **) {
    // PyList_GET_SIZE does not check the type, so this relies on the parameter having been
    // declared as arg::list.
    PyObject *given = c.a[1].o;
    const Py_ssize_t n = PyList_GET_SIZE(given);
    // The engine's count is an int. Refusing longer lists here is what makes the narrowing cast in
    // with_text_list exact.
    if (n > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "list is too long for a 32-bit count");
        return -1;
    }
    // Zeroed on purpose: `held` must be 0 and both pointers null before the release function can
    // be handed this struct.
    auto *list = static_cast<TextList *>(PyMem_Calloc(1, sizeof(TextList)));
    if (list == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    // Registered before anything else is allocated, so the error returns below need no cleanup of
    // their own and leave it to release_text_list.
    c.scratch = list;
    c.release = release_text_list;
    // At least one slot, so an empty list still gets real arrays: n = 0 asks for 1 slot, n = 3 for
    // 3.
    const size_t slots = n > 0 ? static_cast<size_t>(n) : 1;
    // Filled below as far as `held`: nothing needs zeroing.
    list->items = static_cast<PyObject **>(PyMem_Malloc(slots * sizeof(PyObject *)));
    list->texts = static_cast<const char **>(PyMem_Malloc(slots * sizeof(const char *)));
    // One of the two allocations may have succeeded; it is already stored in the struct and is
    // released from there.
    if (list->items == nullptr || list->texts == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyObject *item = PyList_GET_ITEM(given, k);
        // Subclasses of bytes pass as well. For [b"a", b"b", 3] the loop stops at the third item
        // with `held` at 2, so exactly two references are dropped later.
        if (!PyBytes_Check(item)) {
            PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(item)->tp_name);
            return -1;
        }
        // The list's own reference is not enough: the engine call runs with the GIL released, and
        // another thread could remove the item from the list meanwhile.
        list->items[list->held++] = Py_NewRef(item);
        // This points into the bytes object without copying. Only the pointer is handed on, not
        // the length.
        list->texts[k] = PyBytes_AS_STRING(item);
    }
    return 0;
}

// The engine's list function F with (object, texts, count).
template <int (*F)(DulmObject *, const char **, int)>
Native with_text_list(Call &c) {
    // Runs without the GIL, so it reads only the prepared arrays and touches no Python object.
    const auto *list = static_cast<const TextList *>(c.scratch);
    return to_native(F(c.ptr<DulmObject>(0), list->texts, static_cast<int>(list->held)));
}

// Builds a row for a function that takes a list: the converter runs first, then the handle check,
// then the engine call. It uses `checked` directly because widget<> would forward the parameters
// as they are, and the engine wants an array and a count in place of the list.
template <int (*F)(DulmObject *, const char **, int), Family Fam>
constexpr Row list_row(const char *name, const char *param,
                       std::source_location where = std::source_location::current()) {
    // `where` is passed on so that the row keeps the location of its entry in the table and not of
    // this helper.
    return released_row(name, {arg::address("obj_addr"), arg::list(param)},
                        &checked<with_text_list<F>, Fam>, Res::Int, where)
        .before(convert_text_list);
}

// ---- the rows ------------------------------------------------------------------------

constexpr Param kAddr = arg::address("obj_addr");
constexpr Param kPtr = arg::address("obj_ptr");
// The doc text of the Choice and Input stubs; the Menu's stub carries none.
constexpr const char *kNoOp = "DEPRECATED: Input handling is now automatic in v0.3. This is a no-op.";

// Shared by the Input and TextArea colour rows, whose engine functions therefore must both take
// text, bg and border in this order.
constexpr Params kPtrNineColours = {
    kPtr,           arg::uint8("text_r"),   arg::uint8("text_g"),   arg::uint8("text_b"),
    arg::uint8("bg_r"),   arg::uint8("bg_g"),     arg::uint8("bg_b"),     arg::uint8("border_r"),
    arg::uint8("border_g"), arg::uint8("border_b")};

// Some names are aliases. Both selection getters accept a Choice or a Menu, so either name works
// on either widget. dulm_menu_set_options is dulm_menu_set_items under a second name, and
// dulm_menu_is_activated binds the same take function as dulm_menu_take_activated, so it should
// not be treated as a plain query. dulm_input_get_text answers bytes, while dulm_input_get_result
// may also answer None.
constexpr Row kDirect[] = {
    list_row<dulm_choice_set_options, kChoice>("dulm_choice_set_options", "labels")
        .with_doc("Set choice options from a list of bytes strings."),
    released_row("dulm_choice_get_selected", {kAddr},
                 widget<dulm_choice_menu_get_selected, kChoiceMenu>, Res::Int),
    released_row("dulm_choice_is_confirmed", {kAddr}, widget<dulm_choice_is_confirmed, kChoice>,
                 Res::Int),
    released_row("dulm_choice_get_result", {kAddr}, widget<dulm_choice_get_result, kChoice>,
                 Res::Int),
    released_row("dulm_choice_reset", {kAddr}, widget<dulm_choice_reset, kChoice>, Res::None),
    stub_row("dulm_choice_feed_input", {kAddr, arg::any("snap")}).with_doc(kNoOp),
    released_row("dulm_input_set_placeholder", {kAddr, arg::bytes("text")},
                 widget<dulm_input_set_placeholder, kInput>, Res::Int),
    released_row("dulm_input_get_text", {kAddr}, widget<dulm_input_get_text, kInput>,
                 Res::Bytes),
    released_row("dulm_input_is_submitted", {kAddr}, widget<dulm_input_is_submitted, kInput>,
                 Res::Int),
    released_row("dulm_input_get_result", {kAddr}, widget<dulm_input_get_result, kInput>,
                 Res::BytesOrNone),
    stub_row("dulm_input_feed_input", {kAddr, arg::any("snap")}).with_doc(kNoOp),
    released_row("dulm_input_reset", {kAddr}, widget<dulm_input_reset, kInput>, Res::None),
    released_row("dulm_menu_set_title", {kAddr, arg::bytes("title")},
                 widget<dulm_menu_set_title, kMenu>, Res::Int),
    list_row<dulm_menu_set_items, kMenu>("dulm_menu_set_items", "labels"),
    list_row<dulm_menu_set_items, kMenu>("dulm_menu_set_options", "labels"),
    released_row("dulm_menu_get_selected", {kAddr},
                 widget<dulm_choice_menu_get_selected, kChoiceMenu>, Res::Int),
    released_row("dulm_menu_take_activated", {kAddr}, widget<dulm_menu_take_activated, kMenu>,
                 Res::Int),
    released_row("dulm_menu_is_activated", {kAddr}, widget<dulm_menu_take_activated, kMenu>,
                 Res::Int),
    stub_row("dulm_menu_feed_input", {kAddr, arg::any("snap")}),
    released_row("dulm_menu_reset", {kAddr}, widget<dulm_menu_reset, kMenu>, Res::None),
    released_row("dulm_listview_set_title", {kAddr, arg::bytes("title")},
                 widget<dulm_listview_set_title, kListView>, Res::Int),
    list_row<dulm_listview_set_items, kListView>("dulm_listview_set_items", "items"),
    released_row("dulm_listview_set_selected", {kAddr, arg::int32("index")},
                 widget<dulm_listview_set_selected, kListView>, Res::Int),
    released_row("dulm_listview_get_selected", {kAddr},
                 widget<dulm_listview_get_selected, kListView>, Res::Int),
    released_row("dulm_listview_take_activated", {kAddr},
                 widget<dulm_listview_take_activated, kListView>, Res::Int),
    released_row("dulm_textarea_set_title", {kAddr, arg::bytes("title")},
                 widget<dulm_button_textarea_set_text, kTextArea>, Res::Int),
    released_row("dulm_textarea_set_text", {kAddr, arg::bytes("text")},
                 widget<dulm_textarea_set_text, kTextArea>, Res::Int),
    released_row("dulm_textarea_get_text", {kAddr}, widget<dulm_textarea_get_text, kTextArea>,
                 Res::Bytes),
    released_row("dulm_textarea_set_placeholder", {kAddr, arg::bytes("text")},
                 widget<dulm_textarea_set_placeholder, kTextArea>, Res::Int),
    released_row("dulm_textarea_set_readonly", {kAddr, arg::int32("readonly")},
                 widget<dulm_textarea_set_readonly, kTextArea>, Res::Int),
};

// Counterparts that keep the GIL during the engine call. The Choice colours are four triples,
// normal fg and bg before selected fg and bg, forwarded by position. No row here takes a list, so
// none needs the converter.
constexpr Row kHooks[] = {
    held_row("py_dulm_choice_set_colors",
             {kPtr, arg::uint8("fg_r"), arg::uint8("fg_g"), arg::uint8("fg_b"),
              arg::uint8("bg_r"), arg::uint8("bg_g"), arg::uint8("bg_b"),
              arg::uint8("selected_fg_r"), arg::uint8("selected_fg_g"),
              arg::uint8("selected_fg_b"), arg::uint8("selected_bg_r"),
              arg::uint8("selected_bg_g"), arg::uint8("selected_bg_b")},
             widget<dulm_choice_set_colors, kChoice>, Res::Int),
    held_row("py_dulm_choice_set_selected", {kPtr, arg::int32("index")},
             widget<dulm_choice_set_selected, kChoice>, Res::Int),
    held_row("py_dulm_input_set_text", {kPtr, arg::bytes("text")},
             widget<dulm_input_set_text, kInput>, Res::Int),
    held_row("py_dulm_input_set_colors", kPtrNineColours, widget<dulm_input_set_colors, kInput>,
             Res::Int),
    held_row("py_dulm_input_set_border",
             {kPtr, arg::int32("visible"), arg::uint8("r"), arg::uint8("g"), arg::uint8("b")},
             widget<dulm_input_set_border, kInput>, Res::Int),
    held_row("py_dulm_input_clear_submitted", {kPtr},
             widget<dulm_input_clear_submitted, kInput>, Res::None),
    held_row("py_dulm_text_area_set_colors", kPtrNineColours,
             widget<dulm_text_area_set_colors, kTextArea>, Res::Int),
};

}  // namespace

// Publishes the two tables separately, the rows that release the GIL or are stubs in the first and
// the held ones in the second.
const RowSpan kWidgetEntry = rows_of(kDirect);
const RowSpan kWidgetEntryHooks = rows_of(kHooks);

}  // namespace dulm::py
