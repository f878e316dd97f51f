#pragma once
// Termination requests (SIGTERM from the service manager at stop and shutdown or from the
// session's end, SIGHUP when the session or terminal hangs up, SIGINT from a terminal)
// delivered as a signal on the event loop, so that whatever runs on stop runs between two
// event handlers and never in the middle of one, and the program ends the way it always does.

#include <QObject>

#include <memory>

namespace corvela {

class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    // Call at the start of main(): from then on the termination signals no longer end the
    // process at once but wait for a TerminationSignals object to pass them on. Programs the
    // process starts still get the default actions. False when the system refuses.
    static bool holdBack();

    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // False when the signals cannot be received (then they keep their default action).
    // Creating one holds the signals back if holdBack() was not called.
    bool isActive() const;

signals:
    void terminationRequested(int signalNumber);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace corvela
