// A reader of the exported registry written as outside native code would write it.
#ifndef DULM_TEST_REGISTRY_READER_H
#define DULM_TEST_REGISTRY_READER_H

#include <string>

// Walks every scene's roots, children lists and per-frame entries, dereferencing each entry;
// the faults it meets, or "" when every list is whole and every count is what is live (each
// buffer in exactly one list, under its own parent).
std::string read_registry();

#endif
