#include "engine_fixture.h"

#include <pthread.h>

#include <thread>

namespace {
void *test_create(void *, DulmObject *) { static int state; return &state; }
void test_destroy(void *) {}
int test_handle_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) { return 0; }
DulmCell *test_draw(DulmObject *, DulmBuffer *) { return nullptr; }
}  // namespace

DulmBuilderDesc make_test_descriptor(const char *ns, const char *name) {
    DulmBuilderDesc d{};
    d.abi_version = 1;
    d.struct_size = sizeof(DulmBuilderDesc);
    d.namespace_name = ns;
    d.builder_name = name;
    d.version = "1.0";
    d.author = "tests";
    d.create = test_create;
    d.destroy = test_destroy;
    d.handle_input = test_handle_input;
    d.draw = test_draw;
    return d;
}

bool registry_lock_taken() {
    bool free_elsewhere = false;
    std::thread probe([&free_elsewhere] {
        if (pthread_mutex_trylock(&dulm_registry_lock.mutex) == 0) {
            free_elsewhere = true;
            pthread_mutex_unlock(&dulm_registry_lock.mutex);
        }
    });
    probe.join();
    return !free_elsewhere;
}
