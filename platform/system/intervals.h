#pragma once
// Intervals that tests and the demo may set through the environment (unset in real use, where
// each program keeps its own):
//   CORVELA_LINK_TICK_MS       the agent's tick: keep-alive, search for the console
//   CORVELA_FRAME_INTERVAL_MS  the agent's screen frames while the teacher watches
//   CORVELA_GRAB_BREAK_MS      how long the lock leaves a refused grab to its holder

namespace corvela {

// The interval the variable gives, in milliseconds; standardMs when it is not set or is not a
// whole number from 50 to 3600000.
int IntervalSetting(const char *variable, int standardMs);

} // namespace corvela
