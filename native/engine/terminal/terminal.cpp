// Terminal configuration, preparation, policy selection and restore. The probe itself is in
// terminal_probe.cpp. The state lives in the registry record; the setters, which any thread
// may call, write it under the registry lock, as the frames that read it hold it.
#include <cstdio>
#include <cstring>

#include "../../platform/console.h"
#include "dulm.h"
#include "door/changes.h"
#include "core/registry_internal.h"
#include "render/colour_internal.h"
#include "terminal/terminal_internal.h"

namespace {

// Turns the configuration, the console's state and the probe's measurements into the policy the
// renderer draws by. A refresh runs the whole chain: prepare saves and switches the console, the
// probe measures it, the selection writes render_policy, and the renderer receives it with a full
// redraw. Setters store their value and, once the engine is initialised, rerun as much of that
// chain as the value affects. Restore puts the saved console state back, and the prepared and
// restored flags keep that state from being overwritten or applied twice.
constexpr DulmRenderPolicy kResetPolicy = {1, 0, 1, 0, 0, 0, 1};

DulmTerminalConfig &config() { return dulm_registry.terminal_config; }
DulmTerminalInfo &info() { return dulm_registry.terminal_info; }

void format_code_page_name(DulmTerminalInfo &ti, uint32_t cp) {
    std::snprintf(ti.output_codepage_name, sizeof ti.output_codepage_name, "CP%u", cp);
}

// The console state a preparation saves once, before it changes anything.
void save_console_state(dulm::Console &c, DulmTerminalInfo &ti) {
    ti.input_cp = c.get_input_code_page();
    ti.output_cp = c.get_output_code_page();
    uint32_t mode = 0;
    // A mode that cannot be read leaves its saved flag unset, and the restore then skips that mode
    // instead of writing a meaningless word.
    if (c.get_input_mode(&mode)) {
        ti.stdin_mode = mode;
        ti.stdin_mode_saved = 1;
    }
    if (c.get_output_mode(&mode)) {
        ti.stdout_mode = mode;
        ti.stdout_mode_saved = 1;
    }
    ti.prepared = 1;
}

int enable_vt_output(dulm::Console &c) {
    uint32_t mode = 0;
    if (!c.get_output_mode(&mode)) return 1;  // nothing to switch: the terminal speaks VT
    return c.set_output_mode(mode | dulm::kOutputVirtualTerminal) ? 1 : 0;
}

void select_code_pages(dulm::Console &c, DulmTerminalInfo &ti, bool out_tty, bool in_tty) {
    if (out_tty) {
        // When the console refuses UTF-8, encoding 2 becomes active, which the policy selection
        // turns into mode 2.
        bool ok = c.set_output_code_page(dulm::kCodePageUtf8);
        ti.unicode_output = ok ? 1 : 0;
        ti.active_encoding = ok ? 1 : 2;
    } else {
        // Output that is not a terminal has no code page to switch, so it counts as UTF-8 capable.
        ti.unicode_output = 1;
        ti.active_encoding = 1;
    }
    ti.unicode_input = in_tty ? (c.set_input_code_page(dulm::kCodePageUtf8) ? 1 : 0) : 1;
    // Asked again after the switch, so the name tells the page now in effect and not the one
    // requested.
    format_code_page_name(ti, c.get_output_code_page());
}

bool engine_initialised() { return dulm_registry.initialized != 0; }

// Engine messages counted when the frames last looked (or the terminal was prepared).
uint64_t g_messages_seen = 0;

// The exit signals restore the input mode word that shutdown restores; with none saved,
// the terminal's settings as the preparation found them.
void guard_signals(dulm::Console &c, const DulmTerminalInfo &ti) {
    uint32_t mode = ti.stdin_mode;
    if (!ti.stdin_mode_saved && !c.get_input_mode(&mode)) mode = 0;
    c.guard_signals(mode);
}

// Installs the registry's policy in the renderer and makes the next frame a full redraw.
void install_policy() {
    dulm_renderer_set_policy(&dulm_registry.render_policy);
    dulm_renderer_invalidate_all();
}

}  // namespace

namespace dulm {

// Hot, as the other steps of every frame (see frame/frame.cpp); a frame with no new message
// writes nothing.
[[gnu::hot]] bool terminal_take_message_mark() {
    const uint64_t count = dulm_message_count();
    if (count == g_messages_seen) return false;
    const DulmTerminalInfo &ti = info();
    // Recorded before the terminal's state is tested: messages written while it is unprepared or
    // restored are used up here and cause no repaint later.
    g_messages_seen = count;
    return ti.prepared && !ti.restored && ti.stdout_is_tty;
}

bool rep_is_faster(uint64_t literal_sum_us, uint64_t rep_sum_us) {
    // Both tests must pass: the absolute gain keeps small timing differences from counting, and
    // the ratio is cross-multiplied to stay in whole numbers.
    return rep_sum_us + DULM_REP_MIN_GAIN_US < literal_sum_us &&
           rep_sum_us * 100 <= literal_sum_us * DULM_REP_MAX_RATIO_PERCENT;
}

}  // namespace dulm

extern "C" {

void dulm_terminal_config_ensure_defaults(void) {
    DulmTerminalConfig &tc = config();
    // Defaults are filled in once; without this test each later call would overwrite what the
    // setters stored.
    if (tc.config_ready) return;
    tc.config_ready = 1;
    tc.encoding = 0;
    tc.probe_mode = 2;
    tc.enable_vt = 1;
    tc.ascii_fallback = 1;
    tc.restore_on_exit = 1;
}

int dulm_terminal_config_get_encoding(void) {
    dulm::RegistryGuard guard;
    dulm_terminal_config_ensure_defaults();
    return config().encoding;
}

int dulm_terminal_config_get_probe_mode(void) {
    dulm::RegistryGuard guard;
    dulm_terminal_config_ensure_defaults();
    return config().probe_mode;
}

int dulm_terminal_config_set_encoding(uint32_t mode) {
    if (mode > 2) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    dulm_terminal_config_ensure_defaults();
    config().encoding = int32_t(mode);
    // The encoding decides the code pages and which samples are probed, so the whole chain runs
    // again. Before initialisation the value is only stored.
    if (engine_initialised()) dulm_terminal_refresh_profile();
    dulm::changes::output_policy();
    return DULM_OK;
}

int dulm_terminal_config_set_probe_mode(uint32_t mode) {
    if (mode > 2) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    dulm_terminal_config_ensure_defaults();
    config().probe_mode = int32_t(mode);
    if (engine_initialised()) dulm_terminal_refresh_profile();
    dulm::changes::output_policy();
    return DULM_OK;
}

int dulm_terminal_config_set_ascii_fallback(int enabled) {
    dulm::RegistryGuard guard;
    dulm_terminal_config_ensure_defaults();
    config().ascii_fallback = enabled != 0 ? 1 : 0;
    if (engine_initialised()) {
        // The fallback changes neither the console nor what the probe measured, so the policy is
        // selected again from the existing results.
        dulm_terminal_select_policy();
        install_policy();
    }
    dulm::changes::output_policy();
    return DULM_OK;
}

void dulm_terminal_init_registry_defaults(void) {
    dulm_terminal_config_ensure_defaults();
    DulmRegistry &r = dulm_registry;
    // Copied before the record is cleared, as the saved console state exists nowhere else.
    const DulmTerminalInfo old = r.terminal_info;
    r.terminal_info = DulmTerminalInfo{};
    if (old.prepared && !old.restored) {
        // Still prepared: forgetting the saved state would leave the console changed.
        DulmTerminalInfo &ti = r.terminal_info;
        ti.prepared = 1;
        ti.input_cp = old.input_cp;
        ti.output_cp = old.output_cp;
        ti.stdin_mode_saved = old.stdin_mode_saved;
        ti.stdin_mode = old.stdin_mode;
        ti.stdout_mode_saved = old.stdout_mode_saved;
        ti.stdout_mode = old.stdout_mode;
    }
    r.terminal_info.requested_encoding = r.terminal_config.encoding;
    r.terminal_info.active_encoding = 2;
    r.terminal_probe = DulmTerminalProbe{};
    r.render_policy = kResetPolicy;
}

int dulm_terminal_prepare(void) {
    dulm_terminal_config_ensure_defaults();
    const DulmTerminalConfig &tc = config();
    DulmTerminalInfo &ti = info();
    dulm::Console &c = dulm::console();
    // Lets a later restore act again after an earlier one. The prepared flag stays set through a
    // restore, so preparing again keeps the state saved the first time.
    ti.restored = 0;
    ti.requested_encoding = tc.encoding;
    const bool in_tty = c.stdin_is_tty();
    const bool out_tty = c.stdout_is_tty();
    ti.stdin_is_tty = in_tty ? 1 : 0;
    ti.stdout_is_tty = out_tty ? 1 : 0;
    format_code_page_name(ti, c.get_output_code_page());
    // Must come before the VT and code page switches below; saved after them, the engine's own
    // settings would be what the restore puts back.
    if (!ti.prepared) save_console_state(c, ti);
    ti.vt_enabled = tc.enable_vt ? enable_vt_output(c) : 0;
    if (tc.encoding == 2) {
        ti.active_encoding = 2;
        ti.unicode_output = 0;
        ti.unicode_input = 0;
    } else {
        select_code_pages(c, ti, out_tty, in_tty);
    }
    c.set_stdout_unbuffered();
    dulm::colour_forms_from_environment();
    if (in_tty || out_tty) guard_signals(c, ti);
    // Messages written up to now are not counted as disturbing a frame.
    g_messages_seen = dulm_message_count();
    dulm_registry.terminal_probe.vt_enabled = ti.vt_enabled;
    return DULM_OK;
}

int dulm_terminal_select_policy(void) {
    dulm_terminal_config_ensure_defaults();
    const DulmTerminalConfig &tc = config();
    const DulmTerminalInfo &ti = info();
    const DulmTerminalProbe &tp = dulm_registry.terminal_probe;
    const bool probed_tty = tc.probe_mode != 0 && ti.stdout_is_tty;
    int m = (tc.encoding == 2 || ti.active_encoding == 2) ? 2 : 1;
    // A zero Cyrillic result counts only when the terminal answered the cursor request; without an
    // answer it means "not measured". Encoding 1 overrides even a failed measurement.
    if (probed_tty && tp.cursor_report_ok && !tp.width_ok_cyrillic && tc.encoding != 1) m = 2;
    DulmRenderPolicy p{};
    if (probed_tty) {
        p.box_ok = tp.width_ok_box ? 1 : 0;
        p.use_rep = (tp.rep_supported && tp.rep_faster) ? 1 : 0;
    } else {
        // With nothing measured, box drawing follows the encoding alone and REP stays off.
        p.box_ok = m == 1 ? 1 : 0;
        p.use_rep = 0;
    }
    // The probe measures wide, combining and emoji samples only in probe mode 2, so in other modes
    // these stay off.
    const bool full_unicode = m == 1 && tc.probe_mode == 2;
    p.wide_ok = full_unicode && tp.width_ok_cjk ? 1 : 0;
    p.combining_ok = full_unicode && tp.width_ok_combining ? 1 : 0;
    p.emoji_ok = full_unicode && tp.width_ok_emoji ? 1 : 0;
    // With the fallback disabled, mode 2 becomes 1, yet the glyph flags above were chosen from m.
    // For example, encoding 2 with ascii_fallback 0 gives mode 1 with wide_ok, combining_ok and
    // emoji_ok all 0.
    p.mode = (m == 2 && tc.ascii_fallback == 0) ? 1 : m;
    p.ascii_fallback = tc.ascii_fallback != 0 ? 1 : 0;
    dulm_registry.render_policy = p;
    return DULM_OK;
}

// The order matters: the probe reads the encoding, terminal and VT flags that prepare sets, and
// the selection reads the results of both.
int dulm_terminal_refresh_profile(void) {
    dulm_terminal_prepare();
    dulm_terminal_probe();
    dulm_terminal_select_policy();
    install_policy();
    return DULM_OK;
}

void dulm_terminal_restore(void) {
    dulm_terminal_config_ensure_defaults();
    DulmTerminalInfo &ti = info();
    // A second call, or one with nothing prepared, leaves the console alone, so the restore can be
    // called from more than one exit path.
    if (!config().restore_on_exit || !ti.prepared || ti.restored) return;
    dulm::Console &c = dulm::console();
    // A saved page of 0 is taken as no page to go back to and is skipped.
    if (ti.input_cp != 0) c.set_input_code_page(ti.input_cp);
    if (ti.output_cp != 0) c.set_output_code_page(ti.output_cp);
    if (ti.stdin_mode_saved) c.set_input_mode(ti.stdin_mode);
    if (ti.stdout_mode_saved) c.set_output_mode(ti.stdout_mode);
    c.release_signals();
    ti.restored = 1;
}

DulmTerminalInfo *dulm_terminal_get_info(DulmTerminalInfo *out) {
    if (!out) return nullptr;
    *out = info();
    return out;
}

}  // extern "C"
