#pragma once
// The top-level windows of an X screen as a client sees them, for the tests and benchmarks
// of the lock's cover: each with its map state, its area and whether it is the cover's
// (WM_CLASS instance "corvela-cover"). One round trip per kind of request, not per window.

#include <QByteArray>
#include <QList>
#include <QRect>

#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace corvela::testing {

// An XCB reply, freed with the object.
template<typename T> struct XcbReply
{
    explicit XcbReply(T *reply) : data(reply) {}
    ~XcbReply() { std::free(data); }
    XcbReply(const XcbReply &) = delete;
    XcbReply &operator=(const XcbReply &) = delete;
    T *operator->() const { return data; }
    explicit operator bool() const { return data != nullptr; }
    T *data;
};

struct TopLevelWindow
{
    xcb_window_t id = XCB_WINDOW_NONE;
    bool viewable = false;
    QRect area;
    bool cover = false;
};

// The root's children, top-most first; windows gone meanwhile are left out.
inline QList<TopLevelWindow> TopLevelWindows(xcb_connection_t *c, xcb_window_t root)
{
    QList<TopLevelWindow> windows;
    XcbReply tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree)
        return windows;
    const xcb_window_t *ids = xcb_query_tree_children(tree.data);
    const int count = xcb_query_tree_children_length(tree.data);
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    std::vector<xcb_get_property_cookie_t> classes;
    for (int i = count - 1; i >= 0; --i) {
        attributes.push_back(xcb_get_window_attributes(c, ids[i]));
        geometries.push_back(xcb_get_geometry(c, ids[i]));
        classes.push_back(
            xcb_get_property(c, 0, ids[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 16));
    }
    for (int i = 0; i < count; ++i) {
        XcbReply a(xcb_get_window_attributes_reply(c, attributes[std::size_t(i)], nullptr));
        XcbReply g(xcb_get_geometry_reply(c, geometries[std::size_t(i)], nullptr));
        XcbReply p(xcb_get_property_reply(c, classes[std::size_t(i)], nullptr));
        if (!a || !g)
            continue;
        TopLevelWindow w;
        w.id = ids[count - 1 - i];
        w.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
        w.area = QRect(g->x, g->y, g->width, g->height);
        if (p) {
            const QByteArray value(static_cast<const char *>(xcb_get_property_value(p.data)),
                                   xcb_get_property_value_length(p.data));
            w.cover = value.startsWith(QByteArray("corvela-cover\0", 14));
        }
        windows.append(w);
    }
    return windows;
}

} // namespace corvela::testing
