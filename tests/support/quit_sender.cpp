// Sends one quit request: quit_sender <endpoint path> <wParam> <lParam>. Tests run it as another
// account; it exits 0 when the request was written.

#include "platform/sessions/session_endpoint.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4)
        return 2;
    return corvela::SessionEndpoint::sendQuitRequest(arguments[1], arguments[2].toInt(),
                                                     arguments[3].toInt())
               ? 0
               : 1;
}
