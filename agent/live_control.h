#pragma once
// The teacher's control of the student's session: the console's LVPTR, LVBTN, LVKEY and
// LVFREE (wire/protocol.h) played into the session through the input injector. The teacher
// link hands them on in classroom mode only. Positions come on the streamed monitor and are
// made screen positions here. Everything still held is let go with LVFREE, with the end of the
// stream and with the end of the session: a key the teacher held never sticks on the student.
//
// The injector's display connection is opened with the first input, not before; lines that
// do not read as one of the four are dropped (and logged once until control ends).

#include <QObject>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

namespace corvela {

class InputInjector;

class LiveControl : public QObject
{
    Q_OBJECT
public:
    using InjectorFactory = std::function<std::unique_ptr<InputInjector>()>;

    // monitor: where the streamed monitor is on the screen now.
    LiveControl(InjectorFactory makeInjector, std::function<QRect()> monitor,
                std::function<void(const QString &)> logError, QObject *parent = nullptr);
    ~LiveControl() override;

    void handle(const QString &command, const QString &argument);
    // Lets go of everything still held.
    void release();

private:
    bool ready();
    void refuse(const QString &why);

    InjectorFactory m_makeInjector;
    std::function<QRect()> m_monitor;
    std::function<void(const QString &)> m_logError;
    std::unique_ptr<InputInjector> m_injector;
    bool m_logged = false; // a problem was logged since control began
};

} // namespace corvela
