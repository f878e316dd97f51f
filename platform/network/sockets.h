#pragma once
// What the programs ask of a connected socket's descriptor that Qt's sockets do not tell:
// its peer's IPv4 address before a socket object owns it, a look at its first byte, whether
// the peer has hung up while unread data waits, and closing a descriptor nobody owns.

#include <QtGlobal>

namespace corvela {

// The IPv4 address of a connection's peer (host order); 0 when it has none.
quint32 PeerIPv4Address(qintptr descriptor);

struct FirstByte
{
    enum class State {
        Pending, // nothing arrived yet
        Arrived, // byte holds it; it stays unread
        Closed,  // the peer ended or the connection failed before sending anything
    };
    State state = State::Pending;
    char byte = 0;
};

// Looks at the first byte waiting on a non-blocking connection without reading it.
FirstByte PeekFirstByte(qintptr descriptor);

// Whether the peer has closed its side (or the connection failed), even while data it sent
// before that waits unread.
bool PeerHasHungUp(qintptr descriptor);

// Closes a descriptor that no socket object owns.
void CloseDescriptor(qintptr descriptor);

// A pair of connected local stream sockets, neither passed on to programs this process starts
// (unless handed over on purpose). False when the system has none to give.
bool MakeLocalSocketPair(qintptr *first, qintptr *second);

// Takes over a local stream socket this process was started with: true when the descriptor is
// one, which from now on is not passed on to the programs this process starts.
bool KeepInheritedLocalSocket(qintptr descriptor);

} // namespace corvela
