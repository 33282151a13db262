// The native pixel buffer type NativeBuffer. Its methods are rows bound into its dict.
#include "module_state.h"

namespace dulm::py {
namespace {

struct NativeBufferObject {
    PyObject_HEAD
};

PyTypeObject native_buffer_type =
    blank_type("dulm.core._dulm_cy.NativeBuffer", sizeof(NativeBufferObject));

}  // namespace

int init_native_buffer_type(ModuleState &st) {
    PyTypeObject &t = native_buffer_type;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_new = PyType_GenericNew;
    if (ready_and_bind_type(st, &t, "NativeBuffer") < 0) return -1;
    st.native_buffer = &t;
    return 0;
}

}  // namespace dulm::py
