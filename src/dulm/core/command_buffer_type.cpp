// The recorder types NativeCommandBuffer and Batch (a subclass that inherits every method).
// Their methods are rows bound into NativeCommandBuffer's dict (module.cpp's binding
// order); each type refers its instances to its own native table.
#include "recorder.h"

namespace dulm::py {

PyTypeObject native_command_buffer_type =
    blank_type("dulm.core._dulm_cy.NativeCommandBuffer", sizeof(RecorderObject));

PyTypeObject batch_type = blank_type("dulm.core._dulm_cy.Batch", sizeof(RecorderObject));

RecorderTable batch_table;

namespace {

PySequenceMethods recorder_sequence = {
    recorder_length,  // sq_length
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyMappingMethods recorder_mapping = {
    recorder_length,  // mp_length
    nullptr,
    nullptr,
};

void fill_slots(PyTypeObject &t) {
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    t.tp_new = recorder_new;
    t.tp_dealloc = recorder_dealloc;
    t.tp_traverse = recorder_traverse;
    t.tp_clear = recorder_clear;
}

}  // namespace

int _init_native_command_buffer_type(ModuleState &st) {
    PyTypeObject &t = native_command_buffer_type;
    fill_slots(t);
    t.tp_as_sequence = &recorder_sequence;
    t.tp_as_mapping = &recorder_mapping;
    if (ready_and_bind_type(st, &t, "NativeCommandBuffer") < 0) return -1;
    st.native_command_buffer = &t;
    return init_recorder_core();
}

int init_batch_type(ModuleState &st) {
    PyTypeObject &t = batch_type;
    batch_table = kRecorderTable;
    fill_slots(t);
    t.tp_base = &native_command_buffer_type;
    if (ready_and_bind_type(st, &t, "Batch") < 0) return -1;
    st.batch = &t;
    return 0;
}

}  // namespace dulm::py
