#include "platform/desktop/linux/x11_window_owner.h"

#include <xcb/res.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace corvela {

std::optional<pid_t> WindowClientProcess(xcb_connection_t *connection, xcb_window_t window)
{
    if (!connection || window == XCB_WINDOW_NONE)
        return std::nullopt;
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_res_id);
    if (!extension || !extension->present)
        return std::nullopt;
    xcb_res_client_id_spec_t spec{};
    spec.client = window;
    spec.mask = XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID;
    xcb_res_query_client_ids_reply_t *reply = xcb_res_query_client_ids_reply(
        connection, xcb_res_query_client_ids(connection, 1, &spec), nullptr);
    if (!reply)
        return std::nullopt;
    std::optional<pid_t> pid;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem > 0;
         xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0 ||
            xcb_res_client_id_value_value_length(it.data) < 1)
            continue;
        const uint32_t value = *xcb_res_client_id_value_value(it.data);
        if (value > 0)
            pid = static_cast<pid_t>(value);
        break;
    }
    std::free(reply);
    return pid;
}

std::optional<uid_t> WindowClientAccount(xcb_connection_t *connection, xcb_window_t window)
{
    const std::optional<pid_t> pid = WindowClientProcess(connection, window);
    if (!pid)
        return std::nullopt;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d", static_cast<int>(*pid));
    struct stat status = {};
    if (::stat(path, &status) != 0)
        return std::nullopt;
    return status.st_uid;
}

bool IsOwnAccountsWindow(xcb_connection_t *connection, xcb_window_t window)
{
    const std::optional<uid_t> account = WindowClientAccount(connection, window);
    return account && *account == ::getuid();
}

} // namespace corvela
