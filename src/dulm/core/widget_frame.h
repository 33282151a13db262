// What the widget functions share: rows of the two widget families, the handle check and
// the result forms that the plain result kinds do not cover.
//
// A widget function takes an object handle first (`obj_addr` for the dulm_ family,
// `obj_ptr` for the py_dulm_ family) and calls one widget function of the standard
// builders. After its arguments are converted, a non-zero handle must name a live object
// record whose builder is one of those the widget function serves; any other handle is
// handed on as 0, so the engine answers it exactly as it answers a missing object.
//
//   dulm_ family:    `released_row`: the GIL is released and the registry lock held around
//                    the check and the engine call.
//   py_dulm_ family: `held_row`: the registry lock is taken with the GIL released, then
//                    the check and the engine call run with the GIL held.
//   stubs:           `stub_row`: arguments converted as usual, no engine call, 0, GIL held.
//
// Results: Res::Int, Res::Float and Res::None; Res::Bytes and Res::BytesOrNone for a text
// the widget owns (copied before the GIL is taken back); `int_tuple_if_ok<N>` for getters
// with out-values.
//
// The families are the engine's (widget_family.h), shared with the command-stream records:
//
//   constexpr Row kRows[] = {
//       released_row("dulm_text_clear_bg", {arg::address("obj_addr")},
//                    widget<dulm_text_clear_bg, family::text>, Res::Int),
//   };
#ifndef DULM_PY_WIDGET_FRAME_H
#define DULM_PY_WIDGET_FRAME_H

#include "binding.h"
#include "stream/widget_family.h"

namespace dulm::py {

// Whether `addr` names a live object record of the family. Under the registry lock.
inline bool names_widget(uint64_t addr, Family family) {
    return object_in_family(reinterpret_cast<const DulmObject *>(static_cast<uintptr_t>(addr)),
                            family);
}

// Runs `Inner` with the handle (parameter 0) checked against the family.
template <Invoke Inner, Family F>
Native checked(Call &c) {
    if (c.a[0].u != 0 && !names_widget(c.a[0].u, F)) c.a[0].u = 0;
    return Inner(c);
}

// The widget function W, given the converted arguments in parameter order.
template <auto W, Family F>
constexpr Invoke widget = &checked<forward<W>, F>;

inline Native no_call(Call &) { return to_native(int32_t{0}); }

// The out-values of a getter, made in Call::out by its engine call (`c.record<IntOuts<N>>()`).
template <int N>
struct IntOuts {
    int32_t v[N];
};

// The result of such a getter: a tuple of the N ints when the engine reports 0, else None.
template <int N>
PyObject *int_tuple_if_ok(Call &c, Native status) {
    if (static_cast<int32_t>(status.i) != 0) Py_RETURN_NONE;
    const IntOuts<N> &outs = c.record_as<IntOuts<N>>();
    PyObject *t = PyTuple_New(N);
    for (int k = 0; t != nullptr && k < N; ++k) {
        PyObject *v = PyLong_FromLong(outs.v[k]);
        if (v == nullptr) Py_CLEAR(t);
        else PyTuple_SET_ITEM(t, k, v);
    }
    return t;
}

constexpr Row released_row(const char *name, Params params, Invoke invoke, Result result,
                           std::source_location where = std::source_location::current()) {
    return row(name, params, invoke, result, where).locked();
}

constexpr Row held_row(const char *name, Params params, Invoke invoke, Result result,
                       std::source_location where = std::source_location::current()) {
    return row(name, params, invoke, result, where).locked_held();
}

constexpr Row stub_row(const char *name, Params params,
                       std::source_location where = std::source_location::current()) {
    return row(name, params, no_call, Res::Int, where).held();
}

}  // namespace dulm::py

#endif
