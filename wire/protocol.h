#pragma once
// Protocol constants shared by the console, the agent, the filter service and the setup:
// command names, ports, and the check value of the quit request.

#include <QStringView>

#include <cstdint>
#include <optional>

namespace corvela {

// Command names of the teacher and service links. Compared exactly (case-sensitive).
namespace Command {
inline constexpr QStringView XHKEY = u"XHKEY";
inline constexpr QStringView NAME = u"NAME";
inline constexpr QStringView ECHO = u"ECHO";
inline constexpr QStringView LOGIN = u"LOGIN";
inline constexpr QStringView LOGOUT = u"LOGOUT";
inline constexpr QStringView FWSTART = u"FWSTART";
inline constexpr QStringView FWSTOP = u"FWSTOP";
inline constexpr QStringView SAFEWEB = u"SAFEWEB";
inline constexpr QStringView SHUTDOWN = u"SHUTDOWN";
inline constexpr QStringView REBOOT = u"REBOOT";
inline constexpr QStringView SUSPEND = u"SUSPEND";
inline constexpr QStringView SCSTART = u"SCSTART";
inline constexpr QStringView SCSTOP = u"SCSTOP";
inline constexpr QStringView SCDATA = u"SCDATA";
// Agent to console, beyond the classroom's common protocol (a console that does not know it
// ignores it): "GRAB 0" while the lock screen covers the screen but cannot hold the keyboard or
// the pointer, "GRAB 1" once it holds both again.
inline constexpr QStringView GRAB = u"GRAB";
// Agent to console, the same way: "TAMPER n" after NAME when the lock of this session was closed
// by force n times (its display connection killed while the lock was in force).
inline constexpr QStringView TAMPER = u"TAMPER";
// The live screen stream, beyond the common protocol too. "LIVE 1" (agent, after NAME): this
// agent streams, version 1; a console that does not know it ignores it and keeps to SCSTART.
// Only to an agent that said so, the console sends "LVSTART" (stream from now on: the next
// update carries the whole screen), "LVNEXT" (send the next update once something changed)
// and "LVSTOP". Each LVSTART or LVNEXT lets the agent send one update: "LVDATA n" followed by
// the n bytes of its body (wire/live_update.h), like a screen frame's. "LVSTART thumb;W;H"
// asks for small pictures instead (the room overview): each LVSTART or LVNEXT lets the agent
// send one, "LVTHUMB n" and a JPEG of the screen that fits W x H, once the screen changed and
// at most one a second.
inline constexpr QStringView LIVE = u"LIVE";
inline constexpr QStringView LVSTART = u"LVSTART";
inline constexpr QStringView LVNEXT = u"LVNEXT";
inline constexpr QStringView LVSTOP = u"LVSTOP";
inline constexpr QStringView LVDATA = u"LVDATA";
inline constexpr QStringView LVTHUMB = u"LVTHUMB";
// Control of a live computer, console to agent, the same way; in classroom mode only (an
// agent on the plain link refuses them: anyone on the network could send them there).
// "LVPTR x;y" moves the pointer to x, y of the streamed screen; "LVBTN n;d" presses (d 1)
// or lets go (d 0) of button n (1 to 7: left, middle, right, wheel up, down, left, right);
// "LVKEY k;d" the key of X keysym k (decimal); "LVFREE" lets go of everything still held
// (control ends).
inline constexpr QStringView LVPTR = u"LVPTR";
inline constexpr QStringView LVBTN = u"LVBTN";
inline constexpr QStringView LVKEY = u"LVKEY";
inline constexpr QStringView LVFREE = u"LVFREE";
// Agent to console, beyond the common protocol too: "HEADLESS wayland" after NAME when the
// agent runs without a display, in a session of the kind it names (a Wayland session, whose
// screen an X11 program can neither cover nor capture). It cannot lock, show a safe web page or
// show its screen there; the internet and power commands work as always.
inline constexpr QStringView HEADLESS = u"HEADLESS";
// Showing a screen to the class, beyond the common protocol too. "SHOW 1" (agent, after NAME):
// this agent can show a screen sent to it. To such an agent only, the console sends
// "SHSTART m;c" (m: "full", over everything inside the lock, or "window"; c: empty for the
// teacher's screen, else the name of the computer whose screen it is), then "SHDATA n" lines
// each followed by the n bytes of an update (wire/live_update.h; the first after SHSTART covers
// the whole screen), and "SHSTOP" at the end. A repeated SHSTART brings the shown screen back to
// the front (the student may have minimised its window) and is followed by a whole screen.
inline constexpr QStringView SHOW = u"SHOW";
inline constexpr QStringView SHSTART = u"SHSTART";
inline constexpr QStringView SHDATA = u"SHDATA";
inline constexpr QStringView SHSTOP = u"SHSTOP";
} // namespace Command

// Port of a classroom without a valid number, and always the filter service's port.
inline constexpr std::uint16_t kBasePort = 55000;
inline constexpr std::uint16_t kServicePort = kBasePort;
inline constexpr int kMinClassroom = 1;
inline constexpr int kMaxClassroom = 99;

// Classroom c in 1..99 meets on 55000 + 10 * c; every other number, and no number, on 55000.
std::uint16_t ClassroomPort(std::int32_t classroom);
std::uint16_t ClassroomPort(std::optional<std::int32_t> classroom);

// Window-message number of the quit request the setup posts to the running programs.
inline constexpr std::uint32_t kQuitRequestMessage = 0x500;

// Check value (lParam) of a quit request with the given wParam:
// (wParam * 4294967279) mod 2147483647 in signed 64 bits, the remainder taking the sign of
// the dividend, truncated to 32 bits.
std::int32_t QuitCheckValue(std::int32_t wParam);

// wParam of a quit request sent now: the millisecond tick count shifted right by one bit.
std::int32_t QuitRequestParameter(std::uint32_t tickCount);

} // namespace corvela
