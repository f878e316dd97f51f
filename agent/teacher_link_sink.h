#pragma once
// The agent's live stream goes out on its teacher link: while the link is connected, each
// update as its line and body, handed to the network at once.

#include "agent/teacher_link.h"
#include "screens/live_streaming.h"

namespace corvela {

class TeacherLinkSink : public LiveSink
{
public:
    explicit TeacherLinkSink(TeacherLink &link) : m_link(link) {}

    bool isOpen() const override { return m_link.state() == TeacherLink::State::Connected; }
    qint64 backlog() override
    {
        m_link.flush();
        return m_link.bytesToWrite();
    }
    void send(QStringView command, const QByteArray &body) override
    {
        m_link.SendCommand(command, QString::number(body.size()));
        m_link.SendStream(body);
        m_link.flush();
    }

private:
    TeacherLink &m_link;
};

} // namespace corvela
