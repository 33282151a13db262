// A builder's input: gating, the pointer test against its own place, focus and hover,
// pointer capture, and the activation of pressable widgets.
#include "input_helpers.h"

namespace dulm {

// Needs focus as well as activity, unlike mouse_to_act_on, so the pointer can work a widget that
// does not hold the keyboard. With kHonour an event already consumed gives null; otherwise the
// consumed flag is not looked at.
const DulmKeyEvent *key_to_act_on(uint8_t active, uint8_t focused, const DulmInputEvent *ev,
                                  Consumed consumed) {
    if (!active || !focused || !ev || !ev->keyboard || !ev->keyboard->has_event) return nullptr;
    if (consumed == Consumed::kHonour && ev->consumed_keyboard) return nullptr;
    return ev->keyboard;
}

const DulmMouseEvent *mouse_to_act_on(uint8_t active, const DulmInputEvent *ev,
                                      Consumed consumed) {
    if (!active || !ev || !ev->mouse || !ev->mouse->has_event) return nullptr;
    if (consumed == Consumed::kHonour && ev->consumed_mouse) return nullptr;
    return ev->mouse;
}

// Any nonzero arg is stored as 1, so a change from 1 to 2 is no change and causes no redraw.
void refresh_focus(int32_t &focused, uint8_t arg, CellStore &cs) {
    int32_t now = arg != 0;
    if (focused != now) mark_changed(cs);
    focused = now;
}

void refresh_hover(int32_t &hovered, bool inside, CellStore &cs) {
    int32_t now = inside ? 1 : 0;
    if (hovered != now) mark_changed(cs);
    hovered = now;
}

// Only button 0 counts. A press inside sets held and begins the capture; the release ends both,
// wherever the pointer is by then, and activates only if it is inside.
PointerStep pointer_capture_step(const DulmObject *obj, int32_t &held, const DulmMouseEvent &m,
                                 bool inside) {
    if (m.btn != 0) return PointerStep::kNone;
    switch (m.event) {
    case DULM_MOUSE_PRESS:
        if (!inside) return PointerStep::kNone;
        held = 1;
        dulm_mouse_capture_begin(obj->uid);
        return PointerStep::kHeld;
    case DULM_MOUSE_DOUBLE_CLICK:
        if (!inside) return PointerStep::kNone;
        // With held cleared here, a release that follows returns kNone instead of activating a
        // second time.
        held = 0;
        dulm_mouse_capture_end(obj->uid);
        return PointerStep::kActivated;
    case DULM_MOUSE_RELEASE:
        if (!held) return PointerStep::kNone;
        held = 0;
        dulm_mouse_capture_end(obj->uid);
        return inside ? PointerStep::kActivated : PointerStep::kReleased;
    default:
        return PointerStep::kNone;
    }
}

// Focus is refreshed even without an event. Without mouse data the hover keeps its last value and
// the result is false.
bool refresh_pointer(const DulmObject *obj, uint8_t focused, const DulmInputEvent *ev,
                     int32_t &focused_field, int32_t &hovered_field, CellStore &cs) {
    refresh_focus(focused_field, focused, cs);
    const bool inside = ev && ev->mouse && hit_test(obj, ev->mouse);
    if (ev && ev->mouse) refresh_hover(hovered_field, inside, cs);
    return inside;
}

// Returns 0 to 2, since a key and a pointer activation can both arrive in one call. The caller
// works out inside beforehand.
int activation_input(const DulmObject *obj, uint8_t active, uint8_t focused, DulmInputEvent *ev,
                     bool inside, int32_t &held, CellStore &cs, Consumed consumed,
                     bool consume_drag) {
    int activations = 0;
    const DulmKeyEvent *key = key_to_act_on(active, focused, ev, consumed);
    if (key && is_activation_key(key->code)) {
        ++activations;
        mark_changed(cs);
        ev->consumed_keyboard = 1;
    }
    const DulmMouseEvent *m = mouse_to_act_on(active, ev, consumed);
    if (!m) return activations;
    // Tested before the capture step, which answers kNone to a drag and would leave it unconsumed.
    if (consume_drag && held && m->event == DULM_MOUSE_DRAG) {
        ev->consumed_mouse = 1;
        return activations;
    }
    const PointerStep step = pointer_capture_step(obj, held, *m, inside);
    if (step == PointerStep::kNone) return activations;
    if (step == PointerStep::kActivated) ++activations;
    // A hold or a release outside also changes held, so these redraw too, without counting as
    // activations.
    mark_changed(cs);
    ev->consumed_mouse = 1;
    return activations;
}

int pressable_input(const DulmObject *obj, uint8_t active, uint8_t focused, DulmInputEvent *ev,
                    PressFields f) {
    const bool inside = refresh_pointer(obj, focused, ev, f.focused, f.hovered, f.cs);
    // pressed is only ever set here, and two activations in one call still leave it at 1.
    if (activation_input(obj, active, focused, ev, inside, f.held, f.cs, Consumed::kIgnore,
                         false) > 0)
        f.pressed = 1;
    // Taken last, so that focus, hover and press changes of this call are all in the answer.
    return take_dirty(f.cs);
}

}  // namespace dulm

bool dulm_hit_test(const DulmObject *obj, const DulmMouseEvent *mouse) {
    if (!obj || !mouse || mouse->col < 1 || mouse->row < 1) return false;
    int left = 0, top = 0, right = 0, bottom = 0;
    if (dulm_object_screen_metrics(obj, nullptr, nullptr, &left, &top, &right, &bottom) != DULM_OK)
        return false;
    // Mouse cells count from 1, the metrics from 0, and right and bottom are exclusive: with left
    // 10 and right 20, columns 11 to 20 hit and 21 misses.
    int x = mouse->col - 1, y = mouse->row - 1;
    return x >= left && x < right && y >= top && y < bottom;
}
