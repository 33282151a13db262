// A builder's input, in one place: the key codes the builders test, when a key or a mouse
// event is acted on, the pointer test against the widget's own place, focus and hover
// refresh, the pointer capture of a press and its release, and the whole input of the
// widgets that keys and clicks activate (Button, ClickableText, Checkbox).
#ifndef DULM_INPUT_HELPERS_H
#define DULM_INPUT_HELPERS_H

#include <cstdint>

#include "builder.h"

// The hover test: true when the 1-based pointer lies in the object's visible rectangle (a
// failure to find that rectangle counts as outside).
bool dulm_hit_test(const DulmObject *obj, const DulmMouseEvent *mouse);

namespace dulm {

// Key codes the builders test. Printable characters carry their code point, so the typed
// "!" to "(" and "." share the codes of Page Up to Down and Delete; builders that look at
// the code alone act on those characters as keys.
enum KeyCode : int32_t {
    kKeyBackspace = 8,
    kKeyLineFeed = 10,
    kKeyEnter = 13,
    kKeyEsc = 27,
    kKeySpace = 32,
    kKeyPageUp = 33,
    kKeyPageDown = 34,
    kKeyEnd = 35,
    kKeyHome = 36,
    kKeyLeft = 37,
    kKeyUp = 38,
    kKeyRight = 39,
    kKeyDown = 40,
    kKeyDelete = 46,
    kKeyH = 104,
    kKeyJ = 106,
    kKeyK = 107,
    kKeyL = 108,
    kKeyBackspaceDel = 127
};

inline bool is_enter_key(int32_t code) { return code == kKeyLineFeed || code == kKeyEnter; }
inline bool is_activation_key(int32_t code) { return is_enter_key(code) || code == kKeySpace; }

// Whether consumed flags set by earlier objects stop a builder (Button and ClickableText
// act regardless).
enum class Consumed { kHonour, kIgnore };

// The key to act on: active and focused, a key record with an event, and (when honoured) a
// key no earlier object consumed. Null otherwise.
const DulmKeyEvent *key_to_act_on(uint8_t active, uint8_t focused, const DulmInputEvent *ev,
                                  Consumed consumed);
// The mouse event to act on: active, a mouse record with an event, and (when honoured) one
// no earlier object consumed. Null otherwise.
const DulmMouseEvent *mouse_to_act_on(uint8_t active, const DulmInputEvent *ev,
                                      Consumed consumed);

// The hover test under the short name the builders use.
inline bool hit_test(const DulmObject *obj, const DulmMouseEvent *mouse) {
    return dulm_hit_test(obj, mouse);
}

// Stores the focused argument; a change marks the state changed.
void refresh_focus(int32_t &focused, uint8_t arg, CellStore &cs);
// Stores the hover result; a change marks the state changed.
void refresh_hover(int32_t &hovered, bool inside, CellStore &cs);

// What a left press, release or double click did to a pressable widget.
enum class PointerStep {
    kNone,        // not a left press, release or double click that concerns the widget
    kHeld,        // press inside: held, capture taken
    kReleased,    // release while held, pointer outside: held cleared, capture ended
    kActivated    // release inside while held, or double click inside: capture ended
};

// Applies the pointer capture rules to `held` for one mouse event of the widget.
PointerStep pointer_capture_step(const DulmObject *obj, int32_t &held, const DulmMouseEvent &m,
                                 bool inside);

// The refresh of an interactive widget's focus and of its hover on the event's pointer (the
// focus always; the hover whenever the event has a mouse record). Returns whether the
// pointer is inside.
bool refresh_pointer(const DulmObject *obj, uint8_t focused, const DulmInputEvent *ev,
                     int32_t &focused_field, int32_t &hovered_field, CellStore &cs);

// The input of a widget that keys and clicks activate (Button, ClickableText, Checkbox):
// Enter or Space from a focused key record, then a left press, release or double click under
// the pointer capture rules; with `consume_drag`, a drag while held is consumed as well.
// `consumed` says whether earlier objects' consumed flags stop it. Marks the state changed
// and sets the consumed flag of what it used. Returns the number of activations (0 to 2).
int activation_input(const DulmObject *obj, uint8_t active, uint8_t focused, DulmInputEvent *ev,
                     bool inside, int32_t &held, CellStore &cs, Consumed consumed,
                     bool consume_drag);

// The fields of a pressable widget's state that its input reads and writes.
struct PressFields {
    int32_t &focused;
    int32_t &hovered;
    int32_t &held;
    int32_t &pressed;  // set by an activation, taken by the program
    CellStore &cs;
};

// The input of Button and ClickableText: focus and hover refresh, then Enter, Space and
// clicks set `pressed`, even when an earlier object consumed the event. Returns the dirty
// flag (and clears it).
int pressable_input(const DulmObject *obj, uint8_t active, uint8_t focused, DulmInputEvent *ev,
                    PressFields f);

// The handle_input slot body of Button and ClickableText, for a state with `focused`,
// `hovered`, `held`, `pressed` and `cs`.
template <class State>
int pressable_handle_input(DulmObject *obj, uint8_t active, uint8_t focused, DulmInputEvent *ev) {
    State *s = state_of<State>(obj);
    if (!s) return 0;
    return pressable_input(obj, active, focused, ev,
                           PressFields{s->focused, s->hovered, s->held, s->pressed, s->cs});
}

}  // namespace dulm

#endif
