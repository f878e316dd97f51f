#pragma once
// What is on top of an X screen, as the student sees it: the top-most viewable window among the
// root window's children, whether it is one of ours (the agent's lock, class "corvela", or the
// session's cover, "corvela-cover") and whether it covers the whole root window. Include it
// after Qt's headers: Xlib's macros would clash with theirs.

#include <QByteArray>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvela::testing {

struct TopWindow
{
    Window window = 0;
    bool ours = false;     // the agent's lock or the cover
    bool lock = false;     // the agent's own lock (not the cover)
    bool covering = false; // over the whole root window

    bool coveredByUs() const { return ours && covering; }
};

inline TopWindow TopWindowOf(Display *display)
{
    TopWindow top;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes rootAttributes{};
    Window unusedRoot = 0;
    Window unusedParent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (XGetWindowAttributes(display, root, &rootAttributes) == 0 ||
        XQueryTree(display, root, &unusedRoot, &unusedParent, &children, &count) == 0)
        return top;
    for (unsigned int i = count; i-- > 0;) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(display, children[i], &a) == 0 || a.map_state != IsViewable ||
            a.c_class == InputOnly)
            continue;
        top.window = children[i];
        XClassHint hint{};
        if (XGetClassHint(display, children[i], &hint) != 0) {
            const QByteArray name = QByteArray(hint.res_name).toLower();
            top.ours = name.contains("corvela") ||
                       QByteArray(hint.res_class).toLower().contains("corvela");
            top.lock = name == "corvela";
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        top.covering = a.x <= 0 && a.y <= 0 && a.x + a.width >= rootAttributes.width &&
                       a.y + a.height >= rootAttributes.height;
        break;
    }
    if (children)
        XFree(children);
    return top;
}

} // namespace corvela::testing
