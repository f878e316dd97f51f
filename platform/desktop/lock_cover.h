#pragma once
// The lock's cover: a small program of its own ("corvela --cover") that the filter service runs
// beside the agent in each graphical session, under the same account and on the same display.
// It holds the screen while the service tells it to: while the teacher's lock is in force and
// the agent's own lock is not up (the agent starting, or restarting after a student killed its
// display connection).
//
// Any client of an X server can kill another client's connection. The agent cannot survive
// that; the cover can: it goes on at once on a spare connection that it keeps ready, and its
// windows outlive a killed connection (the server keeps them until the cover, connected again,
// takes them away). It covers every X
// screen's whole root window with a black window above every window of another account, holds
// the keyboard and the pointer, and never goes above a window of its own account (the agent's
// lock taking over).
//
// Control, one line each on controlFd: "1" covers, "0" uncovers; other lines are ignored, and
// the end of the input uncovers and ends it. Reports, one line per change on reportFd (none
// when it is -1): "covered" once its windows are on top and the grabs are held, "covered
// nograb" when another client holds the keyboard or the pointer (it keeps trying), and
// "uncovered" once its windows are gone. SIGTERM, SIGINT and SIGHUP end it like the end of the
// input. Returns 0 at the end, 1 when it could not start (no display named, no way to wait).

namespace corvela {

int RunLockCover(int controlFd, int reportFd);

} // namespace corvela
