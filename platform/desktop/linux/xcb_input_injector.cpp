#include "platform/desktop/input_injector.h"

#include "platform/desktop/linux/xcb_support.h"

#include <QChar>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#define XK_MISCELLANY
#define XK_XKB_KEYS
#define XK_LATIN1
#define XK_LATIN2
#include <X11/keysymdef.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

constexpr xcb_keysym_t kNoSymbol = 0;

// Clients look a key press up in the keymap when they read it from their queue, not when the
// server sent it: a spare key code keeps its keysym a while after it was let go, so that a
// client a little behind still finds the keysym the press was meant for.
//
// Spare key codes in use at most; they take turns, the one let go longest ago first.
constexpr std::size_t kMostSpares = 8;
// The least a spare key code keeps its keysym after it was let go. A spare wanted for another
// keysym sooner is waited for: only typing far faster than a person, with more keysyms off the
// keymap than there are spares, ever waits.
constexpr qint64 kSpareSettlesMs = 250;
// Spare key codes go back to no keysym this long after the last of them was let go.
constexpr int kGiveBackAfterMs = 1000;
// Modifier rows of the core modifier map.
constexpr int kShiftRow = 0;
constexpr int kModifierRows = 8;

struct Case
{
    xcb_keysym_t lower;
    xcb_keysym_t upper;
};

// A keysym's lower and upper case, for Latin-1, Latin-2 and Unicode keysyms (the same keysym
// twice where it has no case, or for other legacy keysym sets). Only keymaps that list a
// letter once need it: an XKB server's core keymap lists both cases of a letter.
Case CaseOf(xcb_keysym_t keysym)
{
    if (keysym >= 0x01000100 && keysym <= 0x0110ffff) {
        const char32_t code = keysym - 0x01000000;
        const auto unicodeKeysym = [](char32_t c) {
            return c < 0x100 ? xcb_keysym_t(c) : xcb_keysym_t(0x01000000 + c);
        };
        return {unicodeKeysym(QChar::toLower(code)), unicodeKeysym(QChar::toUpper(code))};
    }
    if ((keysym >= XK_A && keysym <= XK_Z) ||
        (keysym >= XK_Agrave && keysym <= XK_THORN && keysym != XK_multiply))
        return {keysym + 0x20, keysym};
    if ((keysym >= XK_a && keysym <= XK_z) ||
        (keysym >= XK_agrave && keysym <= XK_thorn && keysym != XK_division))
        return {keysym, keysym - 0x20};
    // Latin-2: capitals 0x1a1..0x1af pair with 0x1b1..0x1bf, and 0x1c0..0x1de with 0x1e0..0x1fe,
    // among them a few accents that are no letters.
    if (keysym == XK_breve || keysym == XK_ogonek || keysym == XK_caron || keysym == XK_doubleacute)
        return {keysym, keysym};
    if (keysym >= XK_Aogonek && keysym <= XK_Zabovedot)
        return {keysym + 0x10, keysym};
    if (keysym >= XK_aogonek && keysym <= XK_zabovedot)
        return {keysym, keysym - 0x10};
    if (keysym >= XK_Racute && keysym <= XK_Tcedilla)
        return {keysym + 0x20, keysym};
    if (keysym >= XK_racute && keysym <= XK_tcedilla)
        return {keysym, keysym - 0x20};
    return {keysym, keysym};
}

// Keys that change or lock the state of others: pressed as they are, without Shift put
// around them.
bool IsModifier(xcb_keysym_t keysym)
{
    return (keysym >= XK_Shift_L && keysym <= XK_Hyper_R) || keysym == XK_Mode_switch ||
           keysym == XK_Num_Lock || (keysym >= XK_ISO_Lock && keysym <= XK_ISO_Level5_Lock);
}

bool IsKeypad(xcb_keysym_t keysym)
{
    return keysym >= XK_KP_Space && keysym <= XK_KP_Equal;
}

// Keysyms that stand for a character: typed with exactly the Shift state their level needs.
// Function keys (Return, arrows, F1) keep whatever Shift the user holds (Shift+Tab, Shift+Right).
bool IsCharacter(xcb_keysym_t keysym)
{
    return (keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym < 0xfe00) ||
           (keysym >= XK_KP_Multiply && keysym <= XK_KP_9) || keysym == XK_KP_Space ||
           keysym == XK_KP_Equal || (keysym >= 0x01000100 && keysym <= 0x0110ffff);
}

// The Unicode keysyms of Latin-1 characters are never in a keymap: those have keysyms of
// their own, with the same numbers.
xcb_keysym_t Canonical(xcb_keysym_t keysym)
{
    if ((keysym >= 0x01000020 && keysym <= 0x0100007e) ||
        (keysym >= 0x010000a0 && keysym <= 0x010000ff))
        return keysym - 0x01000000;
    return keysym;
}

// The server's modifier state and which keys are down.
struct KeyboardState
{
    uint16_t modifiers = 0;
    int group = 0; // the keyboard group (XKB), 0 for the first
    std::array<uint8_t, 32> down{};

    bool isDown(xcb_keycode_t keycode) const { return down[keycode / 8] & (1 << (keycode % 8)); }
};

// What to do with Shift around a key press.
enum class ShiftChange { None, Press, LetGo };

struct Placement
{
    xcb_keycode_t keycode = 0;
    ShiftChange shift = ShiftChange::None;
};

class XcbInputInjector final : public InputInjector
{
public:
    explicit XcbInputInjector(const QString &displayName)
    {
        m_clock.start();
        m_giveBack.setSingleShot(true);
        m_giveBack.setInterval(kGiveBackAfterMs);
        QObject::connect(&m_giveBack, &QTimer::timeout, &m_giveBack, [this] {
            if (m_valid)
                giveBackSpares();
        });

        const XcbDisplay display = OpenXcbDisplay(displayName);
        m_connection = display.connection;
        if (!display.screen) {
            m_error = u"cannot open the display %1"_s.arg(displayName);
            return;
        }
        const xcb_setup_t *setup = xcb_get_setup(m_connection);
        m_root = display.screen->root;
        m_width = display.screen->width_in_pixels;
        m_height = display.screen->height_in_pixels;
        m_minKeycode = setup->min_keycode;
        m_maxKeycode = setup->max_keycode;

        const xcb_query_extension_reply_t *extension =
            xcb_get_extension_data(m_connection, &xcb_test_id);
        if (!extension || !extension->present) {
            m_error = u"the X server has no XTEST extension"_s;
            return;
        }
        const auto version = TakeReply(xcb_test_get_version_reply(
            m_connection, xcb_test_get_version(m_connection, 2, 2), nullptr));
        if (!version) {
            m_error = u"the X server's XTEST extension does not answer"_s;
            return;
        }
        m_valid = true;
    }

    ~XcbInputInjector() override
    {
        // Nothing the teacher held stays held on the student's side.
        releaseAll();
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    bool isValid() const override { return m_valid; }
    QString errorText() const override { return m_error; }

    bool movePointer(QPoint position) override
    {
        if (!usable())
            return false;
        const int x = std::clamp(position.x(), 0, m_width - 1);
        const int y = std::clamp(position.y(), 0, m_height - 1);
        return check({fake(XCB_MOTION_NOTIFY, 0, int16_t(x), int16_t(y))},
                     u"the pointer could not be moved"_s);
    }

    bool button(int number, bool down) override
    {
        if (number < 1 || number > 7) {
            m_error = u"there is no button %1"_s.arg(number);
            return false;
        }
        if (!usable())
            return false;
        const unsigned bit = 1u << number;
        if (!down && !(m_buttons & bit))
            return true; // never pressed here
        if (!check({fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, uint8_t(number))},
                   u"button %1 could not be pressed or let go"_s.arg(number)))
            return false;
        m_buttons = down ? m_buttons | bit : m_buttons & ~bit;
        return true;
    }

    bool key(quint32 keysym, bool down) override
    {
        if (keysym == kNoSymbol) {
            m_error = u"no keysym"_s;
            return false;
        }
        if (!usable())
            return false;
        keysym = Canonical(keysym);
        return down ? press(keysym) : letGo(keysym);
    }

    void releaseAll() override
    {
        if (!usable())
            return;
        std::vector<xcb_void_cookie_t> cookies;
        for (const Held &held : m_held)
            cookies.push_back(fake(XCB_KEY_RELEASE, held.keycode));
        m_held.clear();
        for (int number = 1; number <= 7; ++number) {
            if (m_buttons & (1u << number))
                cookies.push_back(fake(XCB_BUTTON_RELEASE, uint8_t(number)));
        }
        m_buttons = 0;
        check(cookies, u"keys or buttons could not be let go"_s);
        if (m_valid)
            giveBackSpares();
    }

private:
    struct Held
    {
        xcb_keysym_t keysym;
        xcb_keycode_t keycode;
    };

    struct Spare
    {
        xcb_keycode_t keycode;
        xcb_keysym_t keysym = kNoSymbol;   // given back
        qint64 lastUse = -kSpareSettlesMs; // pressed or let go, on m_clock
    };

    // Valid, with what the server said meanwhile about its keymap taken in. The keymap is read
    // again only once the server said it changed (MappingNotify, which every client gets
    // unasked): a key press then costs one round trip for the keyboard's state, not a read of
    // the whole keymap, and a change made before our last round trip is always seen.
    bool usable()
    {
        if (!m_valid)
            return false;
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY) {
                const auto *notify = reinterpret_cast<const xcb_mapping_notify_event_t *>(event);
                if (notify->request == XCB_MAPPING_KEYBOARD)
                    m_keysyms.clear();
                else if (notify->request == XCB_MAPPING_MODIFIER)
                    m_modifiersRead = false;
            }
            std::free(event);
        }
        return !broken();
    }

    bool broken()
    {
        if (m_valid && xcb_connection_has_error(m_connection)) {
            m_valid = false;
            m_error = u"the connection to the X server broke"_s;
            m_giveBack.stop();
        }
        return !m_valid;
    }

    // False, with the reason (a broken connection's, if that is why).
    bool fail(const QString &why)
    {
        if (!broken())
            m_error = why;
        return false;
    }

    xcb_void_cookie_t fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0)
    {
        return xcb_test_fake_input_checked(m_connection, type, detail, XCB_CURRENT_TIME, m_root, x,
                                           y, 0);
    }

    // One round trip for all of them; the first error is the one told.
    bool check(const std::vector<xcb_void_cookie_t> &cookies, const QString &what)
    {
        bool ok = true;
        for (const xcb_void_cookie_t cookie : cookies) {
            if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
                if (ok)
                    m_error = u"%1 (X error %2)"_s.arg(what).arg(error->error_code);
                ok = false;
                std::free(error);
            }
        }
        if (broken())
            return false;
        return ok;
    }

    bool readKeymap()
    {
        if (m_keysyms.empty()) {
            const auto reply = TakeReply(xcb_get_keyboard_mapping_reply(
                m_connection,
                xcb_get_keyboard_mapping(m_connection, m_minKeycode,
                                         uint8_t(m_maxKeycode - m_minKeycode + 1)),
                nullptr));
            if (!reply)
                return fail(u"the keymap could not be read"_s);
            const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
            m_perKeycode = reply->keysyms_per_keycode;
            m_keysyms.assign(keysyms,
                             keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
            forgetTakenSpares();
        }
        if (!m_modifiersRead) {
            const auto reply = TakeReply(xcb_get_modifier_mapping_reply(
                m_connection, xcb_get_modifier_mapping(m_connection), nullptr));
            if (!reply)
                return fail(u"the modifier map could not be read"_s);
            const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
            const int perRow = reply->keycodes_per_modifier;
            for (int row = 0; row < kModifierRows; ++row)
                m_modifierKeys[std::size_t(row)].assign(keycodes + row * perRow,
                                                        keycodes + (row + 1) * perRow);
            m_modifiersRead = true;
        }
        // Which modifier Num Lock is, after the keysyms of the modifier keys.
        m_numLockMask = 0;
        for (int row = 0; row < kModifierRows; ++row) {
            for (const xcb_keycode_t keycode : m_modifierKeys[std::size_t(row)]) {
                if (keycode < m_minKeycode || keycode > m_maxKeycode)
                    continue;
                for (int column = 0; column < m_perKeycode; ++column) {
                    const xcb_keysym_t keysym = symbol(keycode, column);
                    if (keysym == XK_Num_Lock)
                        m_numLockMask |= uint16_t(1 << row);
                }
            }
        }
        return true;
    }

    xcb_keysym_t symbol(xcb_keycode_t keycode, int column) const
    {
        if (column >= m_perKeycode || keycode < m_minKeycode || keycode > m_maxKeycode)
            return kNoSymbol;
        return m_keysyms[std::size_t((keycode - m_minKeycode) * m_perKeycode + column)];
    }

    bool isEmpty(xcb_keycode_t keycode) const
    {
        for (int column = 0; column < m_perKeycode; ++column) {
            if (symbol(keycode, column) != kNoSymbol)
                return false;
        }
        return true;
    }

    // Levels 1 and 2 of a key in a group (0: the first two columns, 1: the next two), read as
    // the core protocol reads them: an empty second group is the first; a lone keysym stands
    // for both levels, a letter's for its lower and upper case.
    std::array<xcb_keysym_t, 2> levels(xcb_keycode_t keycode, int group) const
    {
        xcb_keysym_t first = symbol(keycode, 2 * group);
        xcb_keysym_t second = symbol(keycode, 2 * group + 1);
        if (group == 1 && first == kNoSymbol && second == kNoSymbol)
            return levels(keycode, 0);
        if (second == kNoSymbol) {
            const Case letter = CaseOf(first);
            if (letter.lower != letter.upper)
                return {letter.lower, letter.upper};
            return {first, first};
        }
        return {first, second};
    }

    std::optional<KeyboardState> readState()
    {
        const xcb_query_pointer_cookie_t pointerCookie = xcb_query_pointer(m_connection, m_root);
        const xcb_query_keymap_cookie_t keymapCookie = xcb_query_keymap(m_connection);
        const auto pointer =
            TakeReply(xcb_query_pointer_reply(m_connection, pointerCookie, nullptr));
        const auto keymap = TakeReply(xcb_query_keymap_reply(m_connection, keymapCookie, nullptr));
        if (!pointer || !keymap) {
            fail(u"the keyboard's state could not be read"_s);
            return std::nullopt;
        }
        KeyboardState state;
        state.modifiers = pointer->mask & 0xff;
        state.group = (pointer->mask >> 13) & 3;
        std::copy(std::begin(keymap->keys), std::end(keymap->keys), state.down.begin());
        return state;
    }

    // The key of the current keymap that types the keysym with the least Shift juggling.
    std::optional<Placement> place(xcb_keysym_t keysym, const KeyboardState &state) const
    {
        // The core keymap has levels 1 and 2 of the first two groups in its first four
        // columns; keysyms of a third or fourth group go on spare key codes. Modifier keys are
        // the same in every group.
        const bool modifier = IsModifier(keysym);
        const int group = modifier ? 0 : state.group;
        if (group > 1)
            return std::nullopt;
        const bool character = IsCharacter(keysym);
        const bool shifted = state.modifiers & XCB_MOD_MASK_SHIFT;
        const bool canPressShift = shiftKey() != 0;
        std::optional<Placement> best;
        int bestCost = 0;
        for (int keycode = m_minKeycode; keycode <= m_maxKeycode; ++keycode) {
            const std::array<xcb_keysym_t, 2> keysyms = levels(xcb_keycode_t(keycode), group);
            for (int level = 0; level < 2; ++level) {
                if (keysyms[std::size_t(level)] != keysym)
                    continue;
                Placement placement{xcb_keycode_t(keycode), ShiftChange::None};
                int cost = 0;
                if (modifier) {
                    cost = level;
                } else {
                    // Caps Lock swaps the levels of a letter's key, Num Lock those of a keypad
                    // key.
                    const Case letter = CaseOf(keysyms[0]);
                    const bool swapped =
                        ((state.modifiers & XCB_MOD_MASK_LOCK) && letter.lower != letter.upper &&
                         letter.lower == keysyms[0] && letter.upper == keysyms[1]) ||
                        ((state.modifiers & m_numLockMask) && IsKeypad(keysyms[1]));
                    const bool needsShift = (level == 1) != swapped;
                    if (needsShift && !shifted) {
                        if (!canPressShift)
                            continue;
                        placement.shift = ShiftChange::Press;
                        cost = 1;
                    } else if (!needsShift && shifted && character) {
                        placement.shift = ShiftChange::LetGo;
                        cost = 2;
                    }
                }
                if (!best || cost < bestCost) {
                    best = placement;
                    bestCost = cost;
                }
            }
            if (best && bestCost == 0)
                break;
        }
        return best;
    }

    xcb_keycode_t shiftKey() const
    {
        for (const xcb_keycode_t keycode : m_modifierKeys[kShiftRow]) {
            if (keycode != 0)
                return keycode;
        }
        return 0;
    }

    bool press(xcb_keysym_t keysym)
    {
        if (!readKeymap())
            return false;
        const std::optional<KeyboardState> state = readState();
        if (!state)
            return false;
        const auto held = std::find_if(m_held.begin(), m_held.end(),
                                       [&](const Held &h) { return h.keysym == keysym; });
        if (held != m_held.end()) {
            // Pressed again before it was let go (the teacher's key repeats): the same key.
            used(held->keycode);
            return check({fake(XCB_KEY_PRESS, held->keycode)}, u"the key could not be pressed"_s);
        }
        std::optional<Placement> placement = place(keysym, *state);
        std::vector<xcb_void_cookie_t> cookies;
        std::vector<xcb_keycode_t> shiftsLetGo;
        if (placement && placement->shift == ShiftChange::LetGo) {
            // The Shift keys held here or by the student. Those the student holds on a keyboard
            // of theirs stay down whatever is sent here; then a spare key code types the keysym
            // on its own.
            for (const xcb_keycode_t keycode : m_modifierKeys[kShiftRow]) {
                if (keycode != 0 && state->isDown(keycode)) {
                    shiftsLetGo.push_back(keycode);
                    cookies.push_back(fake(XCB_KEY_RELEASE, keycode));
                }
            }
            if (!check(cookies, u"Shift could not be let go"_s))
                return false;
            cookies.clear();
            const std::optional<KeyboardState> after = readState();
            if (!after)
                return false;
            std::erase_if(shiftsLetGo,
                          [&](xcb_keycode_t keycode) { return after->isDown(keycode); });
            if (after->modifiers & XCB_MOD_MASK_SHIFT) {
                for (const xcb_keycode_t keycode : shiftsLetGo)
                    cookies.push_back(fake(XCB_KEY_PRESS, keycode));
                if (!check(cookies, u"Shift could not be pressed again"_s))
                    return false;
                cookies.clear();
                shiftsLetGo.clear();
                placement.reset();
            }
        }
        if (!placement) {
            const std::optional<xcb_keycode_t> spare = takeSpare(keysym, *state);
            if (!spare)
                return false;
            placement = Placement{*spare, ShiftChange::None};
        }
        const xcb_keycode_t shift = shiftKey();
        if (placement->shift == ShiftChange::Press)
            cookies.push_back(fake(XCB_KEY_PRESS, shift));
        cookies.push_back(fake(XCB_KEY_PRESS, placement->keycode));
        if (placement->shift == ShiftChange::Press)
            cookies.push_back(fake(XCB_KEY_RELEASE, shift));
        for (const xcb_keycode_t keycode : shiftsLetGo)
            cookies.push_back(fake(XCB_KEY_PRESS, keycode));
        used(placement->keycode);
        // Held even if the server refused part of it: letting go of a key that is up is harmless,
        // one left down is not.
        m_held.push_back({keysym, placement->keycode});
        return check(cookies, u"the key could not be pressed"_s);
    }

    bool letGo(xcb_keysym_t keysym)
    {
        const auto held = std::find_if(m_held.begin(), m_held.end(),
                                       [&](const Held &h) { return h.keysym == keysym; });
        if (held == m_held.end())
            return true; // never pressed here
        const xcb_keycode_t keycode = held->keycode;
        m_held.erase(held);
        const bool ok = check({fake(XCB_KEY_RELEASE, keycode)}, u"the key could not be let go"_s);
        if (used(keycode))
            m_giveBack.start();
        return ok;
    }

    // A spare key code's use noted: false for the keys of the keymap.
    bool used(xcb_keycode_t keycode)
    {
        for (Spare &spare : m_spares) {
            if (spare.keycode == keycode) {
                spare.lastUse = m_clock.elapsed();
                return true;
            }
        }
        return false;
    }

    bool isHeld(xcb_keycode_t keycode) const
    {
        return std::any_of(m_held.begin(), m_held.end(),
                           [&](const Held &h) { return h.keycode == keycode; });
    }

    bool isModifierKey(xcb_keycode_t keycode) const
    {
        return std::any_of(m_modifierKeys.begin(), m_modifierKeys.end(), [&](const auto &row) {
            return std::find(row.begin(), row.end(), keycode) != row.end();
        });
    }

    // Spares whose key code someone else mapped meanwhile (another keymap loaded) are not ours
    // any more: left as they are. (The server keeps a keysym mapped to every column in the
    // columns of its groups only: the first one tells.)
    void forgetTakenSpares()
    {
        std::erase_if(m_spares, [&](const Spare &spare) {
            const bool ours = spare.keysym == kNoSymbol ? isEmpty(spare.keycode)
                                                        : symbol(spare.keycode, 0) == spare.keysym;
            return !ours && !isHeld(spare.keycode);
        });
    }

    // A key code of no key mapped to the keysym, for the moment.
    std::optional<xcb_keycode_t> takeSpare(xcb_keysym_t keysym, const KeyboardState &state)
    {
        Spare *chosen = nullptr;
        if (m_spares.size() < kMostSpares) {
            // Another one, from the top: the key codes keyboards send are the low ones.
            for (int keycode = m_maxKeycode; keycode >= m_minKeycode && !chosen; --keycode) {
                const auto code = xcb_keycode_t(keycode);
                if (isEmpty(code) && !isModifierKey(code) && !state.isDown(code) &&
                    std::none_of(m_spares.begin(), m_spares.end(),
                                 [&](const Spare &spare) { return spare.keycode == code; })) {
                    m_spares.push_back({code});
                    chosen = &m_spares.back();
                }
            }
        }
        for (Spare &spare : m_spares) {
            if (!chosen && !isHeld(spare.keycode))
                chosen = &spare;
            else if (chosen && !isHeld(spare.keycode) && spare.lastUse < chosen->lastUse)
                chosen = &spare;
        }
        if (!chosen) {
            m_error = u"no spare key code for keysym 0x%1"_s.arg(keysym, 0, 16);
            return std::nullopt;
        }
        settle(chosen->lastUse);
        const xcb_keycode_t keycode = chosen->keycode;
        if (!map(keycode, keysym)) {
            m_spares.erase(m_spares.begin() + (chosen - m_spares.data()));
            return std::nullopt;
        }
        chosen->keysym = keysym;
        return keycode;
    }

    // Waits until a spare last used then has kept its keysym long enough.
    void settle(qint64 lastUse) const
    {
        const qint64 left = lastUse + kSpareSettlesMs - m_clock.elapsed();
        if (left > 0)
            QThread::msleep(quint64(left));
    }

    // The key code to the keysym in every column (every group and level types it), checked:
    // the server has the new keymap before the key is pressed.
    bool map(xcb_keycode_t keycode, xcb_keysym_t keysym)
    {
        std::vector<xcb_keysym_t> keysyms(std::size_t(m_perKeycode), keysym);
        if (!check({xcb_change_keyboard_mapping_checked(m_connection, 1, keycode,
                                                        uint8_t(m_perKeycode), keysyms.data())},
                   u"the keymap could not be changed"_s))
            return false;
        std::copy(keysyms.begin(), keysyms.end(),
                  m_keysyms.begin() + (keycode - m_minKeycode) * m_perKeycode);
        return true;
    }

    // Every spare key code that is not held back to no keysym.
    void giveBackSpares()
    {
        m_giveBack.stop();
        if (!usable() || !readKeymap())
            return;
        qint64 lastUse = -kSpareSettlesMs;
        for (const Spare &spare : m_spares) {
            if (!isHeld(spare.keycode))
                lastUse = std::max(lastUse, spare.lastUse);
        }
        settle(lastUse);
        std::erase_if(m_spares, [&](const Spare &spare) {
            if (isHeld(spare.keycode))
                return false;
            if (spare.keysym != kNoSymbol)
                map(spare.keycode, kNoSymbol);
            return true;
        });
    }

    xcb_connection_t *m_connection = nullptr;
    bool m_valid = false;
    QString m_error;
    xcb_window_t m_root = 0;
    int m_width = 0;
    int m_height = 0;
    xcb_keycode_t m_minKeycode = 0;
    xcb_keycode_t m_maxKeycode = 0;

    // The core keymap as last read (empty: to be read again), m_perKeycode keysyms a key code.
    std::vector<xcb_keysym_t> m_keysyms;
    int m_perKeycode = 0;
    std::array<std::vector<xcb_keycode_t>, kModifierRows> m_modifierKeys;
    bool m_modifiersRead = false;
    uint16_t m_numLockMask = 0;

    std::vector<Held> m_held;
    unsigned m_buttons = 0; // bit n: button n held here
    std::vector<Spare> m_spares;
    QElapsedTimer m_clock;
    QTimer m_giveBack;
};

} // namespace

std::unique_ptr<InputInjector> InputInjector::create(const QString &displayName)
{
    return std::make_unique<XcbInputInjector>(displayName);
}

} // namespace corvela
