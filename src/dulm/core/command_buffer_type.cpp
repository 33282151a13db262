// The recorder types NativeCommandBuffer and Batch (a subclass that inherits every
// method). Their recording methods are rows bound into NativeCommandBuffer's dict.
#include <iterator>

#include "module_state.h"

namespace dulm::py {
namespace {

struct NativeCommandBufferObject {
    PyObject_HEAD
};

PyTypeObject native_command_buffer_type =
    blank_type("dulm.core._dulm_cy.NativeCommandBuffer", sizeof(NativeCommandBufferObject));

PyTypeObject batch_type =
    blank_type("dulm.core._dulm_cy.Batch", sizeof(NativeCommandBufferObject));

// The native methods of NativeCommandBuffer; Batch gets a copy of the table.
PyMethodDef native_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef batch_methods[std::size(native_methods)];

}  // namespace

int _init_native_command_buffer_type(ModuleState &st) {
    PyTypeObject &t = native_command_buffer_type;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_new = PyType_GenericNew;
    t.tp_methods = native_methods;
    if (ready_and_bind_type(st, &t, "NativeCommandBuffer") < 0) return -1;
    st.native_command_buffer = &t;
    return 0;
}

int init_batch_type(ModuleState &st) {
    PyTypeObject &t = batch_type;
    for (size_t k = 0; k < std::size(native_methods); ++k) batch_methods[k] = native_methods[k];
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_methods = batch_methods;
    t.tp_base = &native_command_buffer_type;
    if (ready_and_bind_type(st, &t, "Batch") < 0) return -1;
    st.batch = &t;
    return 0;
}

}  // namespace dulm::py
