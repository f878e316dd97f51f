#include "platform/desktop/linux/x11_window_owner.h"

#include <xcb/res.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace corvela {

namespace {

// What one entry of an X-Resource client query holds (the client, by any resource of it, and
// what to tell of it), as the query's own signature gives it.
template<typename> struct QueryEntry;
template<typename Reply, typename Connection, typename Count, typename Entry>
struct QueryEntry<Reply (*)(Connection, Count, Entry)>
{
    using type = std::remove_cv_t<std::remove_pointer_t<Entry>>;
};
using ClientQuery = QueryEntry<decltype(&xcb_res_query_client_ids)>::type;

} // namespace

std::optional<pid_t> ClientProcess(xcb_connection_t *connection, std::uint32_t resource)
{
    if (!connection || resource == 0)
        return std::nullopt;
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_res_id);
    if (!extension || !extension->present)
        return std::nullopt;
    ClientQuery query{};
    query.client = resource;
    query.mask = XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID;
    xcb_res_query_client_ids_reply_t *reply = xcb_res_query_client_ids_reply(
        connection, xcb_res_query_client_ids(connection, 1, &query), nullptr);
    if (!reply)
        return std::nullopt;
    // Only the process was asked for: the first value is it.
    std::optional<pid_t> pid;
    const auto it = xcb_res_query_client_ids_ids_iterator(reply);
    if (it.rem > 0 && xcb_res_client_id_value_value_length(it.data) >= 1) {
        const uint32_t value = *xcb_res_client_id_value_value(it.data);
        if (value > 0)
            pid = static_cast<pid_t>(value);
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
