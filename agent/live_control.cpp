#include "agent/live_control.h"

#include "platform/desktop/input_injector.h"
#include "wire/protocol.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

// "a;b" as two integers within their ranges.
bool TwoNumbers(const QString &argument, qint64 firstMin, qint64 firstMax, qint64 secondMin,
                qint64 secondMax, qint64 &first, qint64 &second)
{
    const QStringList parts = argument.split(u';');
    if (parts.size() != 2)
        return false;
    bool ok1 = false;
    bool ok2 = false;
    first = parts[0].toLongLong(&ok1);
    second = parts[1].toLongLong(&ok2);
    return ok1 && ok2 && first >= firstMin && first <= firstMax && second >= secondMin &&
           second <= secondMax;
}

} // namespace

LiveControl::LiveControl(InjectorFactory makeInjector, std::function<QRect()> monitor,
                         std::function<void(const QString &)> logError, QObject *parent)
    : QObject(parent), m_makeInjector(std::move(makeInjector)), m_monitor(std::move(monitor)),
      m_logError(std::move(logError))
{}

LiveControl::~LiveControl()
{
    release();
}

void LiveControl::refuse(const QString &why)
{
    if (!std::exchange(m_logged, true) && m_logError)
        m_logError(why);
}

bool LiveControl::ready()
{
    if (!m_injector || !m_injector->isValid())
        m_injector = m_makeInjector();
    if (m_injector && m_injector->isValid())
        return true;
    refuse(u"The teacher's input cannot be played into the session: %1"_s.arg(
        m_injector ? m_injector->errorText() : u"no injector"_s));
    return false;
}

void LiveControl::handle(const QString &command, const QString &argument)
{
    if (command == Command::LVFREE) {
        release();
        return;
    }
    qint64 first = 0;
    qint64 second = 0;
    if (command == Command::LVPTR) {
        if (!TwoNumbers(argument, -1, 65535, -1, 65535, first, second))
            return refuse(u"A pointer position that cannot be read: %1"_s.arg(argument));
        if (!ready())
            return;
        const QRect monitor = m_monitor ? m_monitor() : QRect();
        m_injector->movePointer(monitor.topLeft() + QPoint(int(first), int(second)));
    } else if (command == Command::LVBTN) {
        if (!TwoNumbers(argument, 1, 7, 0, 1, first, second))
            return refuse(u"A button that cannot be read: %1"_s.arg(argument));
        if (ready())
            m_injector->button(int(first), second == 1);
    } else if (command == Command::LVKEY) {
        if (!TwoNumbers(argument, 1, 0x1FFFFFFF, 0, 1, first, second))
            return refuse(u"A key that cannot be read: %1"_s.arg(argument));
        if (ready() && !m_injector->key(quint32(first), second == 1) && second == 1)
            refuse(u"A key could not be typed: %1"_s.arg(m_injector->errorText()));
    }
}

void LiveControl::release()
{
    if (m_injector && m_injector->isValid())
        m_injector->releaseAll();
    m_logged = false;
}

} // namespace corvela
